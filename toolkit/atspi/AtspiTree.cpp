/*
 * Publishes the program's windows as accessibility objects on one sd-bus connection and announces
 * their changes to screen readers. The constructor registers six interface vtables as fallbacks
 * under kObjectPrefix, plus a cache object at its own path. Calls under the prefix go first to
 * AtspiHandlers::FindObject, which resolves the path through Find into a Found (the application
 * root, a window's frame, or one child node) and accepts only interfaces that object has; the
 * handlers then answer from windows_. Update and Remove change windows_ and send event signals
 * through Emit. Value events are throttled: once ValueDue returns a time, the owner must call
 * EmitDueValues after it, or the held-back value is never announced.
 */
#include "toolkit/atspi/AtspiTree.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "toolkit/atspi/TextBoundaries.h"

namespace platform {

namespace {

// Every frame and node path starts with this prefix, and the fallback vtables are registered under
// it, so any path below it reaches FindObject: a frame is the prefix plus "/w" and the window
// handle, and a node is its frame's path plus "_" and the node's key.
constexpr char kObjectPrefix[] = "/org/a11y/atspi/accessible";
// The reference returned where there is no object: the parent of the application before the
// registry has answered Embed, a child index out of range, and nothing under a point.
constexpr char kNullPath[] = "/org/a11y/atspi/null";

// The constructor registers these names, and InterfacesOf returns them for FindObject to compare
// with strcmp, so each name is written in one place only.
constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kApplication[] = "org.a11y.atspi.Application";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kAction[] = "org.a11y.atspi.Action";
constexpr char kValue[] = "org.a11y.atspi.Value";
// The cache interface is served at a fixed path of its own, outside kObjectPrefix, so it does not
// pass through FindObject.
constexpr char kCache[] = "org.a11y.atspi.Cache";
constexpr char kCachePath[] = "/org/a11y/atspi/cache";

// The interfaces that Emit sends event signals on; none of them is registered as a vtable.
constexpr char kObjectEvents[] = "org.a11y.atspi.Event.Object";
constexpr char kWindowEvents[] = "org.a11y.atspi.Event.Window";
constexpr char kFocusEvents[] = "org.a11y.atspi.Event.Focus";

// The protocol's numbers for the roles and states used here.
constexpr std::uint32_t kRoleFrame = 23;
constexpr std::uint32_t kRoleLabel = 29;
constexpr std::uint32_t kRoleProgressBar = 42;
constexpr std::uint32_t kRolePushButton = 43;
constexpr std::uint32_t kRoleApplication = 75;

// Each value is a bit number in the two-word state set: StatesOf puts state s into word s / 32 at
// bit s % 32, so kStateReadOnly (43) sets bit 11 of word 1, and kStateFocused (12) sets bit 12 of
// word 0.
enum State : std::uint32_t {
  kStateActive = 1,
  kStateEnabled = 8,
  kStateFocusable = 11,
  kStateFocused = 12,
  kStateHorizontal = 14,
  kStateMultiLine = 17,
  kStateSensitive = 24,
  kStateShowing = 25,
  kStateVisible = 30,
  kStateReadOnly = 43,
};

// Component coordinates: on the screen, in the window, in the parent.
constexpr std::uint32_t kCoordScreen = 0;
// The layers GetLayer answers: frames get the window layer, and nodes and the application get the
// widget layer.
constexpr std::uint32_t kLayerWidget = 3;
constexpr std::uint32_t kLayerWindow = 7;

// The only action offered, at index 0; it is the name for GetName, GetLocalizedName and
// GetActions.
constexpr char kClick[] = "click";

// Names for GetRoleName and GetLocalizedRoleName; RoleOfFound yields only these five numbers, and
// any other number falls back to "unknown".
const char* RoleName(std::uint32_t role) {
  switch (role) {
    case kRoleApplication: return "application";
    case kRoleFrame: return "frame";
    case kRoleLabel: return "label";
    case kRolePushButton: return "push button";
    case kRoleProgressBar: return "progress bar";
    default: return "unknown";
  }
}

// Maps the toolkit's role to the protocol's number; the return after the switch covers a value
// outside the enumerators and reads it as a label.
std::uint32_t RoleOf(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::kLabel: return kRoleLabel;
    case AccessibleRole::kPushButton: return kRolePushButton;
    case AccessibleRole::kProgressBar: return kRoleProgressBar;
  }
  return kRoleLabel;
}

// A piece of text around an offset, for the Text interface's "at", "before" and "after".
TextBoundaries::Piece PieceAt(const TextBoundaries& text, int offset, std::uint32_t boundary) {
  // Boundary types: character; word start, word end; sentence start, sentence end; line start,
  // line end. Each end variant is served as its start variant.
  static constexpr std::array<TextBoundaries::Unit, 7> kUnits{
      TextBoundaries::Unit::kCharacter, TextBoundaries::Unit::kWord,     TextBoundaries::Unit::kWord,
      TextBoundaries::Unit::kSentence,  TextBoundaries::Unit::kSentence, TextBoundaries::Unit::kLine,
      TextBoundaries::Unit::kLine};
  // A boundary number past the table is clamped to its last entry: boundary 2 (word end) is served
  // as kWord, and boundary 9 is served as kLine, like 6.
  return text.Around(offset, kUnits[std::min<std::uint32_t>(boundary, kUnits.size() - 1)]);
}

// Granularity for GetStringAtOffset, indexed character, word, sentence, line, paragraph; a number
// above 4 is clamped and served as a paragraph.
TextBoundaries::Unit UnitOfGranularity(std::uint32_t granularity) {
  static constexpr std::array<TextBoundaries::Unit, 5> kUnits{
      TextBoundaries::Unit::kCharacter, TextBoundaries::Unit::kWord, TextBoundaries::Unit::kSentence,
      TextBoundaries::Unit::kLine, TextBoundaries::Unit::kParagraph};
  return kUnits[std::min<std::uint32_t>(granularity, kUnits.size() - 1)];
}

}  // namespace

// What a path names: the root (indexes unused), the frame of windows_[window], or
// windows_[window].children[node]. The indexes hold only until windows_ changes, so each handler
// calls Find again rather than keeping one.
struct AtspiTree::Found {
  enum class Kind { kApplication, kFrame, kNode };
  Kind kind = Kind::kApplication;
  std::size_t window = 0;
  std::size_t node = 0;
};

// The sd-bus callbacks: each finds the object its path names and answers from the tree.
struct AtspiHandlers {
  using Found = AtspiTree::Found;

  // userdata is the AtspiTree given at registration; FindObject passes it on as *found, so every
  // handler gets the tree the same way.
  static AtspiTree& Tree(void* userdata) { return *static_cast<AtspiTree*>(userdata); }

  // --- What an object is ---

  static std::vector<const char*> InterfacesOf(const AtspiTree& tree, const Found& f) {
    // Decides both which vtables FindObject lets answer for an object and what GetInterfaces
    // lists: labels get Text, buttons Action, bars Value. Text, Action and Value handlers are
    // reached only for those roles, and a new role must be added here, in RoleOf and in StatesOf.
    if (f.kind == Found::Kind::kApplication) return {kAccessible, kApplication};
    if (f.kind == Found::Kind::kFrame) return {kAccessible, kComponent};
    switch (tree.windows_[f.window].children[f.node].role) {
      case AccessibleRole::kLabel: return {kAccessible, kComponent, kText};
      case AccessibleRole::kPushButton: return {kAccessible, kComponent, kAction};
      case AccessibleRole::kProgressBar: return {kAccessible, kComponent, kValue};
    }
    return {kAccessible};
  }

  // sd-bus calls this once per fallback vtable for each path under the prefix; returning 1 with
  // *found set lets that vtable answer, and 0 means the object does not exist for this interface,
  // which sd-bus answers on its own without calling a handler.
  static int FindObject(sd_bus* /*bus*/, const char* path, const char* interface, void* userdata, void** found,
                        sd_bus_error* /*error*/) {
    AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    if (!f) return 0;
    for (const char* name : InterfacesOf(tree, *f)) {
      if (std::strcmp(name, interface) == 0) {
        *found = userdata;
        return 1;
      }
    }
    return 0;
  }

  // Resolves the path the method call was sent to; paths of removed windows or children resolve to
  // nothing.
  static std::optional<Found> FoundOf(sd_bus_message* m, void* userdata) {
    return Tree(userdata).Find(sd_bus_message_get_path(m));
  }

  // Null for the application and for frames, so the property getters that use it read their empty
  // or zero values, and a method handler that needs a node replies ReplyError.
  static const AccessibleNode* NodeOf(const AtspiTree& tree, const Found& f) {
    return f.kind == Found::Kind::kNode ? &tree.windows_[f.window].children[f.node] : nullptr;
  }

  static std::string NameOf(const AtspiTree& tree, const Found& f) {
    switch (f.kind) {
      case Found::Kind::kApplication: return tree.applicationName_;
      case Found::Kind::kFrame: return tree.windows_[f.window].name;
      case Found::Kind::kNode: return tree.windows_[f.window].children[f.node].name;
    }
    return {};
  }

  static std::uint32_t RoleOfFound(const AtspiTree& tree, const Found& f) {
    if (f.kind == Found::Kind::kApplication) return kRoleApplication;
    if (f.kind == Found::Kind::kFrame) return kRoleFrame;
    return RoleOf(tree.windows_[f.window].children[f.node].role);
  }

  // The application's parent is the desktop the registry named in its Embed reply, through
  // SetDesktop, and the null path until then; a frame's parent is the root, and a node's parent is
  // its own frame.
  static std::pair<std::string, std::string> ParentOf(const AtspiTree& tree, const Found& f) {
    switch (f.kind) {
      case Found::Kind::kApplication:
        if (tree.desktopBusName_.empty()) return {tree.uniqueName_, kNullPath};
        return {tree.desktopBusName_, tree.desktopPath_};
      case Found::Kind::kFrame: return {tree.uniqueName_, AtspiTree::kRootPath};
      case Found::Kind::kNode: return {tree.uniqueName_, tree.FramePath(tree.windows_[f.window].window)};
    }
    return {tree.uniqueName_, kNullPath};
  }

  // Paths in the order of windows_ and of each window's children, so a path's place here is the
  // number GetIndexInParent reports; nodes have no children and get an empty list.
  static std::vector<std::string> ChildPaths(const AtspiTree& tree, const Found& f) {
    std::vector<std::string> paths;
    if (f.kind == Found::Kind::kApplication) {
      for (const AccessibleWindow& w : tree.windows_) paths.push_back(tree.FramePath(w.window));
    } else if (f.kind == Found::Kind::kFrame) {
      const AccessibleWindow& w = tree.windows_[f.window];
      for (const AccessibleNode& n : w.children) paths.push_back(tree.NodePath(w.window, n));
    }
    return paths;
  }

  // The application has no states. Frames and nodes are enabled, sensitive, visible and showing;
  // frames are also active, and nodes add focusable and focused from the description, read-only
  // and, with a newline in the text, multi-line for labels, and horizontal for bars.
  static std::array<std::uint32_t, 2> StatesOf(const AtspiTree& tree, const Found& f) {
    std::array<std::uint32_t, 2> bits{};
    const auto set = [&bits](std::uint32_t state) { bits[state / 32] |= 1U << (state % 32); };
    if (f.kind == Found::Kind::kApplication) return bits;
    for (const std::uint32_t s : {kStateEnabled, kStateSensitive, kStateVisible, kStateShowing}) set(s);
    if (f.kind == Found::Kind::kFrame) {
      set(kStateActive);
      return bits;
    }
    const AccessibleNode& node = tree.windows_[f.window].children[f.node];
    if (node.focusable) set(kStateFocusable);
    if (node.focused) set(kStateFocused);
    if (node.role == AccessibleRole::kLabel) {
      set(kStateReadOnly);
      if (node.name.find('\n') != std::string::npos) set(kStateMultiLine);
    }
    if (node.role == AccessibleRole::kProgressBar) set(kStateHorizontal);
    return bits;
  }

  // Descriptions hold screen rectangles only; any coordType other than kCoordScreen is answered
  // from the window's top-left. A window at left 100, top 50 with a child from (120, 80) to (220,
  // 110) gives (20, 30) to (120, 60). The application answers an empty rectangle.
  static Rect ExtentsOf(const AtspiTree& tree, const Found& f, std::uint32_t coordType) {
    if (f.kind == Found::Kind::kApplication) return {};
    const AccessibleWindow& w = tree.windows_[f.window];
    if (f.kind == Found::Kind::kFrame) {
      return coordType == kCoordScreen ? w.screenRect : w.screenRect.Offset(-w.screenRect.left, -w.screenRect.top);
    }
    const Rect r = w.children[f.node].screenRect;
    // In the window and in the parent, which is the window: both from its top-left corner.
    return coordType == kCoordScreen ? r : r.Offset(-w.screenRect.left, -w.screenRect.top);
  }

  // The error for a method call whose path resolves to nothing, naming that path.
  static int ReplyError(sd_bus_message* m) {
    return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownObject", "no such object: %s",
                                      sd_bus_message_get_path(m));
  }

  // Sends a method return that `append` fills.
  template <typename Append>
  static int Reply(sd_bus_message* m, Append append) {
    // Builds the return for `m`, lets `append` fill it and sends it only when filling succeeded;
    // the message is released on every path, and the first negative result is returned to sd-bus.
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = append(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  // A reference in the protocol is a pair of bus name and object path; every reference to this
  // tree's objects uses uniqueName_.
  static int AppendReference(sd_bus_message* m, const std::string& bus, const std::string& path) {
    return sd_bus_message_append(m, "(so)", bus.c_str(), path.c_str());
  }

  // --- org.a11y.atspi.Accessible ---

  static int GetName(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                     sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    // Property getters get the path itself rather than a message; a path that resolves to nothing
    // reads as an empty name.
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    return sd_bus_message_append(reply, "s", f ? NameOf(tree, *f).c_str() : "");
  }

  static int GetEmptyString(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                            sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_message_append(reply, "s", "");
  }

  static int GetParent(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                       sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    // A path that resolves to nothing reads as having the null object of this bus as its parent.
    if (!f) return AppendReference(reply, tree.uniqueName_, kNullPath);
    const auto [bus, parent] = ParentOf(tree, *f);
    return AppendReference(reply, bus, parent);
  }

  static int GetChildCount(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                           sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    // The count is taken from the paths ChildPaths builds, so it agrees with GetChildren; nodes
    // and unresolved paths read 0.
    return sd_bus_message_append(reply, "i", f ? static_cast<int>(ChildPaths(tree, *f).size()) : 0);
  }

  static int GetLocale(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                       sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_message_append(reply, "s", "");
  }

  static int GetAccessibleId(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                             sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    const AccessibleNode* node = f ? NodeOf(tree, *f) : nullptr;
    // A node's id is its key, the same key its path ends with; the application and frames read an
    // empty id.
    return sd_bus_message_append(reply, "s", node != nullptr ? node->key.c_str() : "");
  }

  static int GetChildAtIndex(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    std::int32_t index = 0;
    // The argument is read before the path is resolved, so a malformed call fails with the read
    // error and no reply is built here.
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const std::vector<std::string> children = ChildPaths(tree, *f);
    // Negative and too large indexes both give the null reference instead of an error; the int32
    // is compared only after it is known not to be negative.
    const bool inRange = index >= 0 && static_cast<std::size_t>(index) < children.size();
    return Reply(m, [&](sd_bus_message* reply) {
      return AppendReference(reply, tree.uniqueName_, inRange ? children[index] : std::string(kNullPath));
    });
  }

  static int GetChildren(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const std::vector<std::string> children = ChildPaths(tree, *f);
    return Reply(m, [&](sd_bus_message* reply) {
      // Each append runs only while every step before it succeeded, and the first failure is what
      // the lambda returns, so Reply sends nothing after it.
      int r = sd_bus_message_open_container(reply, 'a', "(so)");
      for (const std::string& child : children) {
        if (r >= 0) r = AppendReference(reply, tree.uniqueName_, child);
      }
      return r < 0 ? r : sd_bus_message_close_container(reply);
    });
  }

  static int GetIndexInParent(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    // The application has no index in a parent and reads -1; a frame's index is its place in
    // windows_, and a node's its place in its window's children.
    int index = -1;
    if (f->kind == Found::Kind::kFrame) index = static_cast<int>(f->window);
    if (f->kind == Found::Kind::kNode) index = static_cast<int>(f->node);
    return sd_bus_reply_method_return(m, "i", index);
  }

  static int GetRelationSet(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // Objects here have no relations: the reply is an empty array of the signature's type.
    return Reply(m, [](sd_bus_message* reply) {
      const int r = sd_bus_message_open_container(reply, 'a', "(ua(so))");
      return r < 0 ? r : sd_bus_message_close_container(reply);
    });
  }

  static int GetRole(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    return sd_bus_reply_method_return(m, "u", RoleOfFound(Tree(userdata), *f));
  }

  static int GetRoleName(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    return sd_bus_reply_method_return(m, "s", RoleName(RoleOfFound(Tree(userdata), *f)));
  }

  static int GetState(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const std::array<std::uint32_t, 2> bits = StatesOf(Tree(userdata), *f);
    // The state set is sent as an array of exactly the two words StatesOf fills.
    return Reply(m, [&](sd_bus_message* reply) { return sd_bus_message_append(reply, "au", 2, bits[0], bits[1]); });
  }

  static int GetAttributes(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return Reply(m, [](sd_bus_message* reply) { return sd_bus_message_append(reply, "a{ss}", 0); });
  }

  static int GetApplication(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    // Every object's application is the root object on this bus, whatever path was asked.
    return Reply(m,
                 [&](sd_bus_message* reply) { return AppendReference(reply, tree.uniqueName_, AtspiTree::kRootPath); });
  }

  static int GetInterfaces(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const std::vector<const char*> names = InterfacesOf(Tree(userdata), *f);
    return Reply(m, [&](sd_bus_message* reply) {
      int r = sd_bus_message_open_container(reply, 'a', "s");
      for (const char* name : names) {
        if (r >= 0) r = sd_bus_message_append(reply, "s", name);
      }
      return r < 0 ? r : sd_bus_message_close_container(reply);
    });
  }

  // --- org.a11y.atspi.Application ---

  static int GetToolkitName(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                            sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    // Reports applicationName_, which Update replaces with a window's title, so it can change
    // while the tree is served.
    return sd_bus_message_append(reply, "s", Tree(userdata).applicationName_.c_str());
  }

  static int GetAtspiVersion(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                             sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    // A fixed version string for the AtspiVersion property.
    return sd_bus_message_append(reply, "s", "2.1");
  }

  static int GetId(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                   sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    // Id starts as applicationId_ holds it and reads back whatever a client last wrote through
    // SetId.
    return sd_bus_message_append(reply, "i", Tree(userdata).applicationId_);
  }

  static int SetId(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                   sd_bus_message* value, void* userdata, sd_bus_error* /*error*/) {
    return sd_bus_message_read(value, "i", &Tree(userdata).applicationId_);
  }

  static int GetApplicationLocale(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "s", "");
  }

  // Used for RegisterEventListener and DeregisterEventListener: Emit sends every event whether or
  // not anyone registered for it, so there is nothing to record.
  static int ReplyNothing(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "");
  }

  // Readers ask for a copy of the whole tree at once; they get none, and ask object by object,
  // which keeps what they read as current as the window.
  static int GetCacheItems(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // An empty array of the cache's item signature, so a reader that asks gets a well-formed
    // answer with no items.
    return Reply(m, [](sd_bus_message* reply) {
      const int r = sd_bus_message_open_container(reply, 'a', "((so)(so)(so)iiassusau)");
      return r < 0 ? r : sd_bus_message_close_container(reply);
    });
  }

  // An empty address: no separate bus of the application's own is offered.
  static int GetApplicationBusAddress(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "s", "");
  }

  // --- org.a11y.atspi.Component ---

  static int ReadCoordType(sd_bus_message* m, std::uint32_t& coordType) {
    return sd_bus_message_read(m, "u", &coordType);
  }

  static int Contains(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::int32_t x = 0, y = 0;
    std::uint32_t coordType = 0;
    // Contains treats the right and bottom edges as outside: for a rectangle from left 0 to right
    // 100, x = 99 is inside and x = 100 is not.
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coordType); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const Rect r = ExtentsOf(Tree(userdata), *f, coordType);
    return sd_bus_reply_method_return(m, "b", x >= r.left && x < r.right && y >= r.top && y < r.bottom);
  }

  static int GetAccessibleAtPoint(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    std::int32_t x = 0, y = 0;
    std::uint32_t coordType = 0;
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coordType); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    // Only a frame looks among its children; asked of the application or of a node, the answer is
    // the null reference.
    std::string at = kNullPath;
    if (f->kind == Found::Kind::kFrame) {
      // The last child drawn at the point is the one on top: buttons and the bar come after the texts.
      const AccessibleWindow& w = tree.windows_[f->window];
      // Each child's rectangle is converted to the same coordType as the point, and the loop runs
      // through all children without stopping, so a later match replaces an earlier one.
      for (std::size_t i = 0; i < w.children.size(); ++i) {
        const Rect r = ExtentsOf(tree, Found{Found::Kind::kNode, f->window, i}, coordType);
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) at = tree.NodePath(w.window, w.children[i]);
      }
    }
    return Reply(m, [&](sd_bus_message* reply) { return AppendReference(reply, tree.uniqueName_, at); });
  }

  static int GetExtents(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::uint32_t coordType = 0;
    if (const int r = ReadCoordType(m, coordType); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const Rect r = ExtentsOf(Tree(userdata), *f, coordType);
    return Reply(m, [&](sd_bus_message* reply) {
      return sd_bus_message_append(reply, "(iiii)", r.left, r.top, r.Width(), r.Height());
    });
  }

  static int GetPosition(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::uint32_t coordType = 0;
    if (const int r = ReadCoordType(m, coordType); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const Rect r = ExtentsOf(Tree(userdata), *f, coordType);
    return sd_bus_reply_method_return(m, "ii", r.left, r.top);
  }

  static int GetSize(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    // Size takes no coordinate type: width and height are the same in every frame of reference, so
    // the screen rectangle serves.
    const Rect r = ExtentsOf(Tree(userdata), *f, kCoordScreen);
    return sd_bus_reply_method_return(m, "ii", r.Width(), r.Height());
  }

  static int GetLayer(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    // The application has no window of its own and is answered as a widget, like nodes.
    return sd_bus_reply_method_return(m, "u", f->kind == Found::Kind::kFrame ? kLayerWindow : kLayerWidget);
  }

  static int GetMdiZOrder(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // The reply signature is "n", a 16-bit integer, so the zero is cast to that width for the
    // variadic call.
    return sd_bus_reply_method_return(m, "n", static_cast<std::int16_t>(0));
  }

  // Used for GrabFocus and SetCaretOffset: focus and the caret are not moved by readers, and the
  // reply says so.
  static int ReplyFalse(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "b", 0);
  }

  static int GetAlpha(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // Objects are reported fully opaque.
    return sd_bus_reply_method_return(m, "d", 1.0);
  }

  // --- org.a11y.atspi.Text ---

  static const AccessibleNode* TextNode(sd_bus_message* m, void* userdata) {
    // Text handlers are reached only for labels, through FindObject's interface check; this
    // returns null when the path no longer resolves.
    const std::optional<Found> f = FoundOf(m, userdata);
    return f ? NodeOf(Tree(userdata), *f) : nullptr;
  }

  static int GetCharacterCount(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                               sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    const AccessibleNode* node = f ? NodeOf(tree, *f) : nullptr;
    // The count is taken as TextBoundaries counts characters in the label's text, the same count
    // used for TextChanged events and attribute runs, so offsets agree across them.
    return sd_bus_message_append(reply, "i", node != nullptr ? TextBoundaries(node->name).CharacterCount() : 0);
  }

  static int GetCaretOffset(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                            sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    // Labels have no caret; the offset reads 0.
    return sd_bus_message_append(reply, "i", 0);
  }

  static int GetText(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::int32_t start = 0, end = 0;
    if (const int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) return r;
    const AccessibleNode* node = TextNode(m, userdata);
    if (node == nullptr) return ReplyError(m);
    // Bounds outside the text are handled by TextBoundaries::Slice; the result is copied into the
    // reply before the temporary goes away.
    return sd_bus_reply_method_return(m, "s", TextBoundaries(node->name).Slice(start, end).c_str());
  }

  static int GetCharacterAtOffset(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::int32_t offset = 0;
    if (const int r = sd_bus_message_read(m, "i", &offset); r < 0) return r;
    const AccessibleNode* node = TextNode(m, userdata);
    if (node == nullptr) return ReplyError(m);
    // The character at the offset, as TextBoundaries::At returns it, is sent as a 32-bit integer.
    return sd_bus_reply_method_return(m, "i", static_cast<std::int32_t>(TextBoundaries(node->name).At(offset)));
  }

  // The piece at, before or after an offset: `step` -1, 0 or 1 pieces away.
  static int TextPiece(sd_bus_message* m, void* userdata, int step) {
    std::int32_t offset = 0;
    std::uint32_t boundary = 0;
    if (const int r = sd_bus_message_read(m, "iu", &offset, &boundary); r < 0) return r;
    const AccessibleNode* node = TextNode(m, userdata);
    if (node == nullptr) return ReplyError(m);
    const TextBoundaries text(node->name);
    TextBoundaries::Piece piece = PieceAt(text, offset, boundary);
    // The piece before is the one around the offset just before the current piece starts: a piece
    // from 4 to 7 leads to a lookup at offset 3. A piece starting at 0 has nothing before it and
    // gives an empty Piece.
    if (step < 0) piece = piece.start > 0 ? PieceAt(text, piece.start - 1, boundary) : TextBoundaries::Piece{};
    // The piece after is the one around the current piece's end offset, which is the first offset
    // past it.
    if (step > 0) piece = PieceAt(text, piece.end, boundary);
    return sd_bus_reply_method_return(m, "sii", piece.text.c_str(), piece.start, piece.end);
  }
  static int GetTextAtOffset(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    return TextPiece(m, userdata, 0);
  }
  static int GetTextBeforeOffset(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    return TextPiece(m, userdata, -1);
  }
  static int GetTextAfterOffset(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    return TextPiece(m, userdata, 1);
  }

  static int GetStringAtOffset(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    std::int32_t offset = 0;
    std::uint32_t granularity = 0;
    if (const int r = sd_bus_message_read(m, "iu", &offset, &granularity); r < 0) return r;
    const AccessibleNode* node = TextNode(m, userdata);
    if (node == nullptr) return ReplyError(m);
    // Unlike TextPiece, this reads the granularity table, whose fifth entry is paragraphs.
    const TextBoundaries::Piece piece = TextBoundaries(node->name).Around(offset, UnitOfGranularity(granularity));
    return sd_bus_reply_method_return(m, "sii", piece.text.c_str(), piece.start, piece.end);
  }

  // The text has one run without attributes.
  static int GetTextAttributes(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    const AccessibleNode* node = TextNode(m, userdata);
    if (node == nullptr) return ReplyError(m);
    const int count = TextBoundaries(node->name).CharacterCount();
    // The single run covers offsets 0 to the character count, with an empty attribute dictionary.
    return Reply(m, [&](sd_bus_message* reply) { return sd_bus_message_append(reply, "a{ss}ii", 0, 0, count); });
  }

  static int GetDefaultAttributeSet(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // An empty array of strings: there are no default attributes.
    return Reply(m, [](sd_bus_message* reply) { return sd_bus_message_append(reply, "as", 0); });
  }

  static int GetNSelections(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "i", 0);
  }

  static int GetSelection(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return sd_bus_reply_method_return(m, "ii", 0, 0);
  }

  // A character or a range is placed at the label's rectangle: the text is drawn, not laid out
  // character by character for the reader.
  static int GetTextExtents(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    // GetCharacterExtents (offset, coordType) and GetRangeExtents (start, end, coordType) share
    // this handler; the signature of the call tells which arguments to read, and the offsets read
    // are not used for the answer.
    const char* signature = sd_bus_message_get_signature(m, 1);
    std::uint32_t coordType = 0;
    std::int32_t a = 0, b = 0;
    const int r = std::strcmp(signature, "iu") == 0 ? sd_bus_message_read(m, "iu", &a, &coordType)
                                                    : sd_bus_message_read(m, "iiu", &a, &b, &coordType);
    if (r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    if (!f) return ReplyError(m);
    const Rect e = ExtentsOf(Tree(userdata), *f, coordType);
    return sd_bus_reply_method_return(m, "iiii", e.left, e.top, e.Width(), e.Height());
  }

  static int GetOffsetAtPoint(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // -1 answers every point: no offset is placed under a point.
    return sd_bus_reply_method_return(m, "i", -1);
  }

  // --- org.a11y.atspi.Action ---

  static int GetNActions(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                         sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
    // Every button has the one action, click.
    return sd_bus_message_append(reply, "i", 1);
  }

  static int ActionText(sd_bus_message* m, const char* text) {
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    // Only index 0 names the action; any other index reads an empty string.
    return sd_bus_reply_method_return(m, "s", index == 0 ? text : "");
  }
  static int GetActionName(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return ActionText(m, kClick);
  }
  static int GetActionEmpty(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    return ActionText(m, "");
  }

  static int GetActions(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    // One action, with an empty description and no key binding.
    return Reply(m, [](sd_bus_message* reply) { return sd_bus_message_append(reply, "a(sss)", 1, kClick, "", ""); });
  }

  static int DoAction(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    AtspiTree& tree = Tree(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const std::optional<Found> f = FoundOf(m, userdata);
    const AccessibleNode* node = f ? NodeOf(tree, *f) : nullptr;
    if (node == nullptr) return ReplyError(m);
    // press_ is called only for index 0 and when a callback was given, on the thread that
    // processes the bus, with the window handle and the node's control id; the reply waits for it
    // and tells the reader whether the press was passed on.
    const bool pressed = index == 0 && tree.press_;
    if (pressed) tree.press_(tree.windows_[f->window].window, node->controlId);
    return sd_bus_reply_method_return(m, "b", pressed);
  }

  // --- org.a11y.atspi.Value ---

  static int GetValueMember(const char* path, sd_bus_message* reply, void* userdata, double AccessibleValue::*member) {
    const AtspiTree& tree = Tree(userdata);
    const std::optional<Found> f = tree.Find(path);
    const AccessibleNode* node = f ? NodeOf(tree, *f) : nullptr;
    // With no value in the description, the property reads 0.0 instead of failing.
    return sd_bus_message_append(reply, "d", node != nullptr && node->value ? (*node->value).*member : 0.0);
  }
  static int GetMinimumValue(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                             sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    return GetValueMember(path, reply, userdata, &AccessibleValue::minimum);
  }
  static int GetMaximumValue(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                             sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    return GetValueMember(path, reply, userdata, &AccessibleValue::maximum);
  }
  static int GetCurrentValue(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* /*property*/,
                             sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    return GetValueMember(path, reply, userdata, &AccessibleValue::current);
  }
  static int GetMinimumIncrement(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                                 sd_bus_error* /*error*/) {
    // A fixed increment of 1.0 is reported for every bar.
    return sd_bus_message_append(reply, "d", 1.0);
  }
};

namespace {

using H = AtspiHandlers;
// Methods carry this flag so that peers without privileges on the bus can call them.
constexpr std::uint64_t kUnprivileged = SD_BUS_VTABLE_UNPRIVILEGED;

// Properties have no flags and are read through their getters on each Get, so every read sees the
// current windows_.
const sd_bus_vtable kAccessibleVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", H::GetName, 0, 0),
    SD_BUS_PROPERTY("Description", "s", H::GetEmptyString, 0, 0),
    SD_BUS_PROPERTY("HelpText", "s", H::GetEmptyString, 0, 0),
    SD_BUS_PROPERTY("Parent", "(so)", H::GetParent, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", H::GetChildCount, 0, 0),
    SD_BUS_PROPERTY("Locale", "s", H::GetLocale, 0, 0),
    SD_BUS_PROPERTY("AccessibleId", "s", H::GetAccessibleId, 0, 0),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", H::GetChildAtIndex, kUnprivileged),
    SD_BUS_METHOD("GetChildren", "", "a(so)", H::GetChildren, kUnprivileged),
    SD_BUS_METHOD("GetIndexInParent", "", "i", H::GetIndexInParent, kUnprivileged),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", H::GetRelationSet, kUnprivileged),
    SD_BUS_METHOD("GetRole", "", "u", H::GetRole, kUnprivileged),
    SD_BUS_METHOD("GetRoleName", "", "s", H::GetRoleName, kUnprivileged),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", H::GetRoleName, kUnprivileged),
    SD_BUS_METHOD("GetState", "", "au", H::GetState, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", H::GetAttributes, kUnprivileged),
    SD_BUS_METHOD("GetApplication", "", "(so)", H::GetApplication, kUnprivileged),
    SD_BUS_METHOD("GetInterfaces", "", "as", H::GetInterfaces, kUnprivileged),
    SD_BUS_VTABLE_END};

// Id is the one writable property; the others are read only.
const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", H::GetToolkitName, 0, 0),
    SD_BUS_PROPERTY("Version", "s", H::GetEmptyString, 0, 0),
    SD_BUS_PROPERTY("AtspiVersion", "s", H::GetAtspiVersion, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", H::GetId, H::SetId, 0, 0),
    SD_BUS_METHOD("GetLocale", "u", "s", H::GetApplicationLocale, kUnprivileged),
    SD_BUS_METHOD("RegisterEventListener", "s", "", H::ReplyNothing, kUnprivileged),
    SD_BUS_METHOD("DeregisterEventListener", "s", "", H::ReplyNothing, kUnprivileged),
    SD_BUS_METHOD("GetApplicationBusAddress", "", "s", H::GetApplicationBusAddress, kUnprivileged),
    SD_BUS_VTABLE_END};

// Registered at kCachePath with an object vtable rather than a fallback, so FindObject is not
// asked about it.
const sd_bus_vtable kCacheVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", H::GetCacheItems, kUnprivileged),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kComponentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", H::Contains, kUnprivileged),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", H::GetAccessibleAtPoint, kUnprivileged),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", H::GetExtents, kUnprivileged),
    SD_BUS_METHOD("GetPosition", "u", "ii", H::GetPosition, kUnprivileged),
    SD_BUS_METHOD("GetSize", "", "ii", H::GetSize, kUnprivileged),
    SD_BUS_METHOD("GetLayer", "", "u", H::GetLayer, kUnprivileged),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", H::GetMdiZOrder, kUnprivileged),
    SD_BUS_METHOD("GrabFocus", "", "b", H::ReplyFalse, kUnprivileged),
    SD_BUS_METHOD("GetAlpha", "", "d", H::GetAlpha, kUnprivileged),
    SD_BUS_VTABLE_END};

// GetAttributeRun shares GetTextAttributes and does not read its arguments, and
// GetDefaultAttributes reuses the Accessible interface's empty dictionary.
const sd_bus_vtable kTextVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", H::GetCharacterCount, 0, 0),
    SD_BUS_PROPERTY("CaretOffset", "i", H::GetCaretOffset, 0, 0),
    SD_BUS_METHOD("GetText", "ii", "s", H::GetText, kUnprivileged),
    SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", H::GetCharacterAtOffset, kUnprivileged),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", H::GetTextAtOffset, kUnprivileged),
    SD_BUS_METHOD("GetTextBeforeOffset", "iu", "sii", H::GetTextBeforeOffset, kUnprivileged),
    SD_BUS_METHOD("GetTextAfterOffset", "iu", "sii", H::GetTextAfterOffset, kUnprivileged),
    SD_BUS_METHOD("GetStringAtOffset", "iu", "sii", H::GetStringAtOffset, kUnprivileged),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", H::GetTextAttributes, kUnprivileged),
    SD_BUS_METHOD("GetAttributeRun", "ib", "a{ss}ii", H::GetTextAttributes, kUnprivileged),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", H::GetAttributes, kUnprivileged),
    SD_BUS_METHOD("GetDefaultAttributeSet", "", "as", H::GetDefaultAttributeSet, kUnprivileged),
    SD_BUS_METHOD("GetNSelections", "", "i", H::GetNSelections, kUnprivileged),
    SD_BUS_METHOD("GetSelection", "i", "ii", H::GetSelection, kUnprivileged),
    SD_BUS_METHOD("SetCaretOffset", "i", "b", H::ReplyFalse, kUnprivileged),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", H::GetTextExtents, kUnprivileged),
    SD_BUS_METHOD("GetRangeExtents", "iiu", "iiii", H::GetTextExtents, kUnprivileged),
    SD_BUS_METHOD("GetOffsetAtPoint", "iiu", "i", H::GetOffsetAtPoint, kUnprivileged),
    SD_BUS_VTABLE_END};

// Action is reached only for buttons, through InterfacesOf.
const sd_bus_vtable kActionVtable[] = {SD_BUS_VTABLE_START(0),
                                       SD_BUS_PROPERTY("NActions", "i", H::GetNActions, 0, 0),
                                       SD_BUS_METHOD("GetName", "i", "s", H::GetActionName, kUnprivileged),
                                       SD_BUS_METHOD("GetLocalizedName", "i", "s", H::GetActionName, kUnprivileged),
                                       SD_BUS_METHOD("GetDescription", "i", "s", H::GetActionEmpty, kUnprivileged),
                                       SD_BUS_METHOD("GetKeyBinding", "i", "s", H::GetActionEmpty, kUnprivileged),
                                       SD_BUS_METHOD("GetActions", "", "a(sss)", H::GetActions, kUnprivileged),
                                       SD_BUS_METHOD("DoAction", "i", "b", H::DoAction, kUnprivileged),
                                       SD_BUS_VTABLE_END};

// Value is reached only for bars; Text reads empty.
const sd_bus_vtable kValueVtable[] = {SD_BUS_VTABLE_START(0),
                                      SD_BUS_PROPERTY("MinimumValue", "d", H::GetMinimumValue, 0, 0),
                                      SD_BUS_PROPERTY("MaximumValue", "d", H::GetMaximumValue, 0, 0),
                                      SD_BUS_PROPERTY("MinimumIncrement", "d", H::GetMinimumIncrement, 0, 0),
                                      SD_BUS_PROPERTY("CurrentValue", "d", H::GetCurrentValue, 0, 0),
                                      SD_BUS_PROPERTY("Text", "s", H::GetEmptyString, 0, 0),
                                      SD_BUS_VTABLE_END};

}  // namespace

// The bus is borrowed and must outlive the tree, since the destructor releases slots on it.
// Registration stops at the first failure, storing the error for PublishResult, which the caller
// checks before serving; the slots added until then stay in slots_ and are still released by the
// destructor.
AtspiTree::AtspiTree(sd_bus* bus, std::string applicationName, Press press)
    : bus_(bus), applicationName_(std::move(applicationName)), press_(std::move(press)) {
  // The unique name is read once and used in every reference; if it cannot be read it stays empty.
  if (const char* name = nullptr; sd_bus_get_unique_name(bus_, &name) >= 0 && name != nullptr) uniqueName_ = name;
  const std::pair<const char*, const sd_bus_vtable*> interfaces[] = {
      {kAccessible, kAccessibleVtable}, {kApplication, kApplicationVtable},
      {kComponent, kComponentVtable},   {kText, kTextVtable},
      {kAction, kActionVtable},         {kValue, kValueVtable}};
  // Each interface gets its own fallback under the same prefix, with the same FindObject deciding
  // per path which of them answer.
  for (const auto& [interface, vtable] : interfaces) {
    sd_bus_slot* slot = nullptr;
    const int r =
        sd_bus_add_fallback_vtable(bus_, &slot, kObjectPrefix, interface, vtable, AtspiHandlers::FindObject, this);
    if (r < 0) {
      publishResult_ = r;
      return;
    }
    slots_.push_back(slot);
  }
  sd_bus_slot* cache = nullptr;
  if (const int r = sd_bus_add_object_vtable(bus_, &cache, kCachePath, kCache, kCacheVtable, this); r < 0) {
    publishResult_ = r;
    return;
  }
  slots_.push_back(cache);
}

// Releasing the slots takes the vtables off the bus, so no handler can be called with this tree
// after it is gone.
AtspiTree::~AtspiTree() {
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
}

// Set from the registry's Embed reply; from then on the application's Parent property names this
// desktop object instead of the null path.
void AtspiTree::SetDesktop(std::string busName, std::string path) {
  desktopBusName_ = std::move(busName);
  desktopPath_ = std::move(path);
}

std::string AtspiTree::FramePath(WindowHandle window) const {
  // 96 bytes hold the 26-character prefix, "/w", the at most 20 digits of a 64-bit handle and the
  // terminator; handle 7 gives the prefix plus "/w7".
  char path[96];
  std::snprintf(path, sizeof path, "%s/w%" PRIu64, kObjectPrefix, window.value);
  return path;
}

std::string AtspiTree::NodePath(WindowHandle window, const AccessibleNode& node) const {
  // A node's path is its frame's path, "_" and its key: key "ok" in window 7 ends in "/w7_ok";
  // Find tells nodes apart by key only, so keys within one window must differ.
  return FramePath(window) + "_" + node.key;
}

std::optional<AtspiTree::Found> AtspiTree::Find(const char* path) const {
  if (path == nullptr) return std::nullopt;
  // Root paths carry no indexes; the zeros are unused.
  if (std::strcmp(path, kRootPath) == 0) return Found{Found::Kind::kApplication, 0, 0};
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    const std::string frame = FramePath(windows_[w].window);
    if (frame == path) return Found{Found::Kind::kFrame, w, 0};
    // The prefix must be followed by "_" exactly: for frame "/w7", the path "/w70_x" passes the
    // prefix compare but has '0' at that place, so it is not taken for a child of window 7.
    if (std::strncmp(path, frame.c_str(), frame.size()) != 0 || path[frame.size()] != '_') continue;
    const char* key = path + frame.size() + 1;
    for (std::size_t n = 0; n < windows_[w].children.size(); ++n) {
      // The first child with a matching key is the one found, so a duplicated key hides every
      // later child with it.
      if (windows_[w].children[n].key == key) return Found{Found::Kind::kNode, w, n};
    }
  }
  return std::nullopt;
}

// --- Changes and their events ---

void AtspiTree::Update(const AccessibleWindow& window, TimePoint now) {
  // A non-empty title that differs renames the whole application and announces the new name on the
  // root; every window whose title differs does so again, so the last differing title shown wins.
  if (!window.title.empty() && window.title != applicationName_) {
    applicationName_ = window.title;
    EmitName(kRootPath, applicationName_);
  }
  for (AccessibleWindow& known : windows_) {
    if (known.window == window.window) {
      // The stored description is replaced at once and the old one kept, so the events are worked
      // out from before and after.
      const AccessibleWindow before = std::exchange(known, window);
      WindowChanged(before, known, now);
      return;
    }
  }
  // A new window goes at the end, so its frame's index is the new last one, which WindowAdded
  // announces.
  windows_.push_back(window);
  WindowAdded(windows_.size() - 1);
}

void AtspiTree::Remove(WindowHandle window) {
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].window != window) continue;
    const std::string frame = FramePath(window);
    const std::string name = windows_[i].name;
    // The window is erased before the events, and the removal names the index it had, the one
    // readers knew; Destroy carries the name copied before the erase.
    windows_.erase(windows_.begin() + static_cast<std::ptrdiff_t>(i));
    EmitReference(kRootPath, "ChildrenChanged", "remove", static_cast<int>(i), frame);
    Emit(frame, kWindowEvents, "Destroy", "", 0, 0, "s",
         [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
    return;
  }
}

void AtspiTree::WindowAdded(std::size_t index) {
  const AccessibleWindow& window = windows_[index];
  const std::string frame = FramePath(window.window);
  const std::string name = window.name;
  // Events in this order: the root's new child, the window created and activated, its active
  // state, then focus for each focused node.
  EmitReference(kRootPath, "ChildrenChanged", "add", static_cast<int>(index), frame);
  const auto appendName = [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); };
  Emit(frame, kWindowEvents, "Create", "", 0, 0, "s", appendName);
  Emit(frame, kWindowEvents, "Activate", "", 0, 0, "s", appendName);
  Emit(frame, kObjectEvents, "StateChanged", "active", 1, 0, "i",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
  for (const AccessibleNode& node : window.children) {
    if (node.focused) FocusGained(NodePath(window.window, node));
  }
}

void AtspiTree::WindowChanged(const AccessibleWindow& before, const AccessibleWindow& after, TimePoint now) {
  const std::string frame = FramePath(after.window);
  if (before.name != after.name) EmitName(frame, after.name);
  // Children are matched by key, not by position, so a child that moves is neither removed nor
  // added, and only keeps its changes compared.
  const auto indexIn = [](const AccessibleWindow& w, const std::string& key) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < w.children.size(); ++i) {
      if (w.children[i].key == key) return i;
    }
    return std::nullopt;
  };
  // Removals first, from the end, so that each index is the one the reader still holds.
  for (std::size_t i = before.children.size(); i-- > 0;) {
    // With before [a, b, c] and after [a], c is removed at index 2 and then b at 1; going forward
    // would leave c at 1 in the reader's view when its removal at 2 arrives.
    const AccessibleNode& node = before.children[i];
    if (!indexIn(after, node.key)) {
      EmitReference(frame, "ChildrenChanged", "remove", static_cast<int>(i), NodePath(before.window, node));
    }
  }
  std::vector<const AccessibleNode*> gainedFocus;
  for (std::size_t i = 0; i < after.children.size(); ++i) {
    const AccessibleNode& node = after.children[i];
    const std::optional<std::size_t> old = indexIn(before, node.key);
    if (!old) {
      // An added child is announced at its index in the new list; its focus is told only after all
      // losses of focus.
      EmitReference(frame, "ChildrenChanged", "add", static_cast<int>(i), NodePath(after.window, node));
      if (node.focused) gainedFocus.push_back(&node);
      continue;
    }
    const AccessibleNode& was = before.children[*old];
    // A loss of focus is told right away, while the list is walked, so it comes before any gain.
    if (was.focused && !node.focused) {
      Emit(NodePath(after.window, node), kObjectEvents, "StateChanged", "focused", 0, 0, "i",
           [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
    }
    if (!was.focused && node.focused) gainedFocus.push_back(&node);
    // Every child that stays is compared for its text, name and value, whether or not its focus
    // moved.
    NodeChanged(after, was, node, now);
  }
  // The focus that moved is told after the focus that left, as a reader expects it.
  for (const AccessibleNode* node : gainedFocus) FocusGained(NodePath(after.window, *node));
}

void AtspiTree::NodeChanged(const AccessibleWindow& window, const AccessibleNode& before, const AccessibleNode& after,
                            TimePoint now) {
  const std::string path = NodePath(window.window, after);
  if (before.name != after.name) {
    if (after.role == AccessibleRole::kLabel) {
      // A label's new text is told as deleting all of the old text and inserting all of the new at
      // offset 0: "Copying 3" to "Copying 14" is delete 0, 9 and then insert 0, 10, in
      // TextBoundaries' count.
      const int oldLength = TextBoundaries(before.name).CharacterCount();
      const int newLength = TextBoundaries(after.name).CharacterCount();
      Emit(path, kObjectEvents, "TextChanged", "delete", 0, oldLength, "s",
           [&before](sd_bus_message* m) { return sd_bus_message_append(m, "s", before.name.c_str()); });
      Emit(path, kObjectEvents, "TextChanged", "insert", 0, newLength, "s",
           [&after](sd_bus_message* m) { return sd_bus_message_append(m, "s", after.name.c_str()); });
    }
    // The name event follows for every role, so a button's or a bar's new name is told as well.
    EmitName(path, after.name);
  }
  // Only a value that is present and differs from the one before is told; a bar that loses its
  // value sends nothing.
  if (after.value && before.value != after.value) ValueChanged(window, after, now);
}

void AtspiTree::ValueChanged(const AccessibleWindow& window, const AccessibleNode& node, TimePoint now) {
  // With the last event at time t and a change at t plus half the interval, nothing is sent now
  // and valueDue_ becomes t plus the interval; more changes before then keep that same due time.
  if (lastValueEvent_ && now - *lastValueEvent_ < kValueEventInterval) {
    // Told when the interval is over, with the value the bar has then.
    valueDue_ = *lastValueEvent_ + kValueEventInterval;
    return;
  }
  lastValueEvent_ = now;
  valueDue_.reset();
  // The value is read here, so the event carries the bar's value at the moment it is sent.
  const double current = node.value->current;
  Emit(NodePath(window.window, node), kObjectEvents, "PropertyChange", "accessible-value", 0, 0, "d",
       [current](sd_bus_message* m) { return sd_bus_message_append(m, "d", current); });
}

// Does nothing before the due time. Both the due time and the last event time are cleared before
// the walk, so the first ValueChanged in it is not held back; it walks every node with a value in
// every window.
void AtspiTree::EmitDueValues(TimePoint now) {
  if (!valueDue_ || now < *valueDue_) return;
  valueDue_.reset();
  lastValueEvent_.reset();
  for (const AccessibleWindow& window : windows_) {
    for (const AccessibleNode& node : window.children) {
      if (node.value) ValueChanged(window, node, now);
    }
  }
}

// A gained focus is told twice: as the focused state set on the object, and as a Focus event, in
// this order.
void AtspiTree::FocusGained(const std::string& path) {
  Emit(path, kObjectEvents, "StateChanged", "focused", 1, 0, "i",
       [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
  Emit(path, kFocusEvents, "Focus", "", 0, 0, "i", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
}

// Used for the application, frames and nodes alike; the name travels as the event's data.
void AtspiTree::EmitName(const std::string& path, const std::string& name) {
  Emit(path, kObjectEvents, "PropertyChange", "accessible-name", 0, 0, "s",
       [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
}

// Reference events put the index into the first detail number and the child as a reference on this
// bus into the data.
void AtspiTree::EmitReference(const std::string& path, const char* member, const std::string& detail, int index,
                              const std::string& childPath) {
  Emit(path, kObjectEvents, member, detail, index, 0, "(so)", [this, &childPath](sd_bus_message* m) {
    return sd_bus_message_append(m, "(so)", uniqueName_.c_str(), childPath.c_str());
  });
}

// Every event has the same layout: detail string, two numbers, a variant holding the data in
// dataSignature, and an empty property dictionary. Each step runs only if all before it succeeded,
// so a failure anywhere sends nothing, and the message is released either way.
void AtspiTree::Emit(const std::string& path, const char* interface, const char* member, const std::string& detail,
                     int detail1, int detail2, const char* dataSignature,
                     const std::function<int(sd_bus_message*)>& appendData) {
  sd_bus_message* m = nullptr;
  // The signal goes out from `path`, so readers see the event as coming from that object.
  int r = sd_bus_message_new_signal(bus_, &m, path.c_str(), interface, member);
  if (r >= 0) r = sd_bus_message_append(m, "sii", detail.c_str(), detail1, detail2);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', dataSignature);
  if (r >= 0) r = appendData(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 0);
  // An event that cannot be sent is lost to readers; the window goes on as it is.
  if (r >= 0) sd_bus_send(bus_, m, nullptr);
  sd_bus_message_unref(m);
}

}  // namespace platform
