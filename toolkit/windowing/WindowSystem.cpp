/*
 * Holds the shared state of one window system in Core, guarded by its mutex: window records by
 * handle, top-levels front to back, a ThreadQueue for each thread that uses the system, and focus,
 * active, capture and mouse-tracking state. Posting appends to the owner thread's queue and wakes
 * it; sending runs the handler on the owner thread through RunOnOwner, and the waiting sender
 * serves sends addressed to its own thread. Take drives GetMessage, PeekMessage and
 * ProcessPendingMessages in a fixed priority: sends, posted messages, quit, painting, hover,
 * timers, then sleeping until the next deadline. Handlers run with the mutex released. Device
 * notices fan HID events out to registered windows through a registry with its own lock, never
 * held together with the core lock.
 */
#include "toolkit/windowing/WindowSystem.h"

#include <algorithm>
#include <utility>

#include "platform/HidSystem.h"
#include "toolkit/windowing/Display.h"
#include "toolkit/windowing/WindowSystemCore.h"

namespace platform {

namespace {

// The queues this thread holds in any window system. When the thread ends, each is marked dead in
// its system, so that sends to it return and posts to it fail instead of waiting forever.
struct ThreadQueues {
  // The weak pointer lets a thread that outlives its window system skip it; the shared pointer
  // keeps the queue while the thread runs.
  std::vector<std::pair<std::weak_ptr<WindowSystem::Core>, std::shared_ptr<ThreadQueue>>> entries;
  ~ThreadQueues();
};
// Its destructor runs at thread exit.
thread_local ThreadQueues tlsQueues;

}  // namespace

// ----------------------------------------------------------------------------------------------
// Core: lookups and queues

WindowSystem::Core::Core(Clock& c, Display& d, HidSystem* h) : clock(c), display(d), hid(h) {}

WindowRecord* WindowSystem::Core::Find(std::uint64_t handle) const {
  auto it = records.find(handle);
  return it == records.end() ? nullptr : it->second.get();
}

WindowRecord* WindowSystem::Core::Root(WindowRecord* record) {
  while (record && record->parent) record = record->parent;
  return record;
}

// Only the root stores an owner, so children use their root's thread; null when the owner thread
// has ended, which makes posts fail and sends run on the caller.
ThreadQueue* WindowSystem::Core::OwnerQueue(WindowRecord* record) const {
  WindowRecord* root = Root(record);
  if (!root || !root->owner || !root->owner->alive) return nullptr;
  return root->owner.get();
}

bool WindowSystem::Core::OwnedByCaller(WindowRecord* record) const {
  ThreadQueue* owner = OwnerQueue(record);
  return owner && owner->thread == std::this_thread::get_id();
}

// Created on first use and recorded in the thread's list so it is marked dead when the thread
// ends.
std::shared_ptr<ThreadQueue> WindowSystem::Core::CallerQueue() {
  const auto self = std::this_thread::get_id();
  auto it = queues.find(self);
  if (it != queues.end()) return it->second;
  auto queue = std::make_shared<ThreadQueue>(clock);
  queue->thread = self;
  queues.emplace(self, queue);
  tlsQueues.entries.emplace_back(weak_from_this(), queue);
  return queue;
}

bool WindowSystem::Core::IsSeen(const WindowRecord* record) {
  for (; record; record = record->parent) {
    if (!record->visible) return false;
  }
  return true;
}

// Adds the rectangles of the window and its ancestors below the root: a child at (10,10) inside a
// child at (5,20) gives (15,30); the root itself gives (0,0).
Point WindowSystem::Core::OriginInRoot(const WindowRecord* record) {
  Point origin;
  for (; record && record->parent; record = record->parent) {
    origin.x += record->rect.left;
    origin.y += record->rect.top;
  }
  return origin;
}

Rect WindowSystem::Core::RectInRoot(const WindowRecord* record) {
  const Point origin = OriginInRoot(record);
  return Rect{origin.x, origin.y, origin.x + record->rect.Width(), origin.y + record->rect.Height()};
}

// Fails when the owner thread has ended; otherwise stamps the target handle and wakes the owner.
bool WindowSystem::Core::PostLocked(WindowRecord* record, Message message) {
  ThreadQueue* queue = OwnerQueue(record);
  if (!queue) return false;
  message.window = WindowHandle{record->handle};
  queue->posted.push_back(std::move(message));
  queue->wake.NotifyAll();
  return true;
}

// The sender waits on its own queue's wake, so that is what is notified.
void CompleteSend(SentWork& work) {
  work.done = true;
  if (work.sender) work.sender->wake.NotifyAll();
}

// Waiting senders return without their work having run.
void ThreadQueue::AbandonSends() {
  for (auto& work : sent) CompleteSend(*work);
  sent.clear();
}

void WindowSystem::Core::DropThread(ThreadQueue& queue) {
  // Marked dead first, so OwnerQueue stops returning this queue for its windows.
  queue.alive = false;
  queue.AbandonSends();
  queue.posted.clear();
  queue.timers.clear();
  queues.erase(queue.thread);
}

ThreadQueues::~ThreadQueues() {
  for (auto& [weakCore, queue] : entries) {
    if (auto core = weakCore.lock()) {
      std::lock_guard<std::mutex> lock(core->mutex);
      core->DropThread(*queue);
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Core: sends and delivery

LResult WindowSystem::Core::Deliver(std::uint64_t handle, MessageId message, WParam wParam, LParam lParam) {
  Window* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (WindowRecord* record = Find(handle)) object = record->object;
  }
  // Safe without the lock: windows are destroyed only on their owner thread, which is this one.
  return object ? object->HandleMessage(message, wParam, lParam) : 0;
}

// A stale handle returns 0 without running; on the owner thread, or when the owner has ended, the
// work runs at once on the caller without the lock.
LResult WindowSystem::Core::RunOnOwner(std::uint64_t handle, std::function<LResult()> work) {
  std::unique_lock<std::mutex> lock(mutex);
  WindowRecord* record = Find(handle);
  if (!record) return 0;
  ThreadQueue* owner = OwnerQueue(record);
  if (!owner || owner->thread == std::this_thread::get_id()) {
    lock.unlock();
    return work();
  }
  auto self = CallerQueue();
  auto item = std::make_shared<SentWork>();
  item->run = std::move(work);
  item->sender = self;
  owner->sent.push_back(item);
  owner->wake.NotifyAll();
  // While waiting, carry out sends addressed to this thread, so that two threads sending to each
  // other cannot deadlock.
  while (!item->done) {
    // Waits without a deadline, woken by completion or by a send addressed to this thread.
    if (!RunNextSend(lock, *self)) self->wake.WaitUntil(lock, std::nullopt);
  }
  return item->result;
}

// ----------------------------------------------------------------------------------------------
// Core: taking messages

std::optional<Millis> WindowSystem::Core::NextDeadline(ThreadQueue& queue) const {
  // The earliest timer of this queue, and the hover deadline when the tracked window belongs to
  // it; none means wait until woken.
  std::optional<Millis> next;
  for (const Timer& timer : queue.timers) {
    if (!next || timer.deadline < *next) next = timer.deadline;
  }
  if ((tracking.flags & TME_HOVER) != 0) {
    WindowRecord* tracked = Find(tracking.window);
    if (tracked && OwnerQueue(tracked) == &queue) {
      if (!next || tracking.hoverDeadline < *next) next = tracking.hoverDeadline;
    }
  }
  return next;
}

// One send at a time, first in first out, run with the lock released.
bool WindowSystem::Core::RunNextSend(std::unique_lock<std::mutex>& lock, ThreadQueue& queue) {
  if (queue.sent.empty()) return false;
  auto work = queue.sent.front();
  queue.sent.pop_front();
  lock.unlock();
  const LResult result = work->run();
  lock.lock();
  work->result = result;
  CompleteSend(*work);
  return true;
}

// A peek (remove false) leaves the message queued; toFocus messages get their window from
// KeyTarget each time they are taken.
bool WindowSystem::Core::TakePosted(ThreadQueue& queue, Message& message, bool remove) {
  // A device notice whose window unregistered after it was queued is dropped unseen.
  while (!queue.posted.empty() && queue.posted.front().registration != 0 &&
         !devices->IsActive(queue.posted.front().registration)) {
    queue.posted.pop_front();
  }
  if (queue.posted.empty()) return false;
  message = queue.posted.front();
  if (remove) queue.posted.pop_front();
  if (message.toFocus) {
    if (WindowRecord* top = Find(message.window)) message.window = KeyTarget(top);
  }
  return true;
}

// Reached only when no posted message is waiting, so quit comes after them; a peek leaves it
// pending.
bool WindowSystem::Core::TakeQuit(ThreadQueue& queue, Message& message, bool remove) {
  if (!queue.quit) return false;
  message = Message{};
  message.id = WM_QUIT;
  message.wParam = static_cast<WParam>(*queue.quit);
  if (remove) queue.quit.reset();
  return true;
}

// Paints one tree, then Take starts over, since handlers may have posted or sent.
bool WindowSystem::Core::PaintNext(std::unique_lock<std::mutex>& lock, const ThreadQueue& queue) {
  for (WindowRecord* top : topLevels) {
    if (top->needsPaint && !top->painting && top->owner.get() == &queue) {
      const std::uint64_t handle = top->handle;
      lock.unlock();
      PaintTree(handle);
      lock.lock();
      return true;
    }
  }
  return false;
}

bool WindowSystem::Core::TakeHover(const ThreadQueue& queue, Millis now) {
  if ((tracking.flags & TME_HOVER) == 0 || now < tracking.hoverDeadline) return false;
  WindowRecord* tracked = Find(tracking.window);
  if (!tracked || OwnerQueue(tracked) != &queue) return false;
  // The hover request ends whether or not the message is posted, which happens only while the
  // pointer is still over the window; returning true lets Take pick it up next.
  tracking.flags &= ~TME_HOVER;
  if (pointerInside && HitTest(pointer) == tracked) {
    const Rect screen = RectInRoot(tracked).Offset(Root(tracked)->rect.left, Root(tracked)->rect.top);
    Message hover;
    hover.id = WM_MOUSEHOVER;
    hover.wParam = (leftDown ? MK_LBUTTON : 0) | (rightDown ? MK_RBUTTON : 0);
    hover.lParam = PointToLParam(Point{pointer.x - screen.left, pointer.y - screen.top});
    PostLocked(tracked, std::move(hover));
  }
  return true;
}

bool WindowSystem::Core::TakeDueTimer(ThreadQueue& queue, Millis now, Message& message, bool remove) {
  Timer* due = nullptr;
  for (Timer& timer : queue.timers) {
    // The earliest due deadline wins, ties going to the lower order.
    if (timer.deadline <= now &&
        (!due || timer.deadline < due->deadline || (timer.deadline == due->deadline && timer.order < due->order))) {
      due = &timer;
    }
  }
  if (!due) return false;
  message = Message{};
  message.window = WindowHandle{due->window};
  message.id = WM_TIMER;
  message.wParam = due->id;
  if (remove) {
    // Rescheduled from now, not from the old deadline: interval 100, deadline 1000, taken at 1350
    // gives 1450, so a late loop gets one WM_TIMER; the fresh order puts it behind others due at
    // the same time.
    due->deadline = now + due->interval;
    due->order = nextTimerOrder++;
  }
  return true;
}

WindowSystem::Core::Taken WindowSystem::Core::Take(std::unique_lock<std::mutex>& lock, Message& message, bool wait,
                                                   bool remove) {
  // Sends come first so a sender never waits behind this thread's own messages.
  std::shared_ptr<ThreadQueue> queue = CallerQueue();
  for (;;) {
    if (RunNextSend(lock, *queue)) continue;
    if (TakePosted(*queue, message, remove)) return Taken::Message;
    if (TakeQuit(*queue, message, remove)) return Taken::Quit;
    if (PaintNext(lock, *queue)) continue;
    const Millis now = clock.Now();
    if (TakeHover(*queue, now)) continue;
    if (TakeDueTimer(*queue, now, message, remove)) return Taken::Message;
    if (!wait) return Taken::Nothing;
    queue->wake.WaitUntil(lock, NextDeadline(*queue));
  }
}

// ----------------------------------------------------------------------------------------------
// WindowSystem

WindowSystem::WindowSystem(Clock& clock, Display& display, HidSystem* hid)
    : core_(std::make_shared<Core>(clock, display, hid)) {
  display.Attach(this);
  if (hid) {
    std::weak_ptr<Core> weakCore = core_;
    // The weak pointer makes events after destruction do nothing; registrations are copied under
    // the registry lock before the core lock is taken.
    hid->SetEventHandler([weakCore](const HidEvent& event) {
      auto core = weakCore.lock();
      if (!core) return;
      std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
      {
        std::lock_guard<std::mutex> lock(core->devices->mutex);
        targets.assign(core->devices->windowOf.begin(), core->devices->windowOf.end());
      }
      std::lock_guard<std::mutex> lock(core->mutex);
      for (const auto& [registration, window] : targets) {
        WindowRecord* record = core->Find(window);
        if (!record) continue;
        // One notice per window: handlers may change it in place.
        auto notice = std::make_shared<DeviceInterfaceNotice>();
        notice->deviceType = DBT_DEVTYP_DEVICEINTERFACE;
        notice->path = event.path;
        Message message;
        message.id = WM_DEVICECHANGE;
        message.wParam = event.kind == HidEventKind::Arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
        // lParam points at the notice, which payload keeps alive while the message exists.
        message.lParam = reinterpret_cast<LParam>(notice.get());
        message.payload = notice;
        // Lets TakePosted and DispatchMessage drop the notice once its registration is gone.
        message.registration = registration;
        core->PostLocked(record, std::move(message));
      }
    });
  }
}

WindowSystem::~WindowSystem() {
  // Input sources are detached first; then every object's handle is cleared so Exists turns false,
  // and waiting senders are released.
  if (core_->hid) core_->hid->SetEventHandler({});
  core_->display.Attach(nullptr);
  std::lock_guard<std::mutex> lock(core_->mutex);
  for (auto& [handle, record] : core_->records) {
    if (record->object) record->object->handle_.store(0, std::memory_order_release);
  }
  for (auto& [thread, queue] : core_->queues) queue->AbandonSends();
}

Clock& WindowSystem::GetClock() const { return core_->clock; }
Display& WindowSystem::GetDisplay() const { return core_->display; }

bool WindowSystem::PostMessage(WindowHandle window, MessageId message, WParam wParam, LParam lParam) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* record = core_->Find(window);
  if (!record) return false;
  Message m;
  m.id = message;
  m.wParam = wParam;
  m.lParam = lParam;
  return core_->PostLocked(record, std::move(m));
}

// Deliver looks the handle up again on the owner thread, so a window destroyed before then gives
// 0.
LResult WindowSystem::SendMessage(WindowHandle window, MessageId message, WParam wParam, LParam lParam) {
  Core* core = core_.get();
  const std::uint64_t handle = window.value;
  return core_->RunOnOwner(
      handle, [core, handle, message, wParam, lParam] { return core->Deliver(handle, message, wParam, lParam); });
}

// Sets the calling thread's quit, replacing an earlier exit code.
void WindowSystem::PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  auto queue = core_->CallerQueue();
  queue->quit = exitCode;
  queue->wake.NotifyAll();
}

bool WindowSystem::GetMessage(Message& message) {
  std::unique_lock<std::mutex> lock(core_->mutex);
  // False on WM_QUIT, with the exit code in message.wParam.
  return core_->Take(lock, message, true, true) == Core::Taken::Message;
}

bool WindowSystem::PeekMessage(Message& message, bool remove) {
  std::unique_lock<std::mutex> lock(core_->mutex);
  // True for quit as well.
  return core_->Take(lock, message, false, remove) != Core::Taken::Nothing;
}

LResult WindowSystem::DispatchMessage(const Message& message) {
  // Messages without a window, such as WM_QUIT, return 0.
  if (!message.window) return 0;
  if (message.registration != 0 && !core_->devices->IsActive(message.registration)) return 0;
  return core_->Deliver(message.window.value, message.id, message.wParam, message.lParam);
}

int WindowSystem::RunMessageLoop() {
  Message message;
  while (GetMessage(message)) DispatchMessage(message);
  // After the loop, message holds WM_QUIT, whose wParam is the exit code.
  return static_cast<int>(message.wParam);
}

bool WindowSystem::ProcessPendingMessages() {
  for (;;) {
    Message message;
    {
      std::unique_lock<std::mutex> lock(core_->mutex);
      const Core::Taken taken = core_->Take(lock, message, false, true);
      if (taken == Core::Taken::Nothing) return true;
      if (taken == Core::Taken::Quit) {
        // Put back so the enclosing GetMessage loop still ends on it.
        core_->CallerQueue()->quit = static_cast<int>(message.wParam);  // stays pending
        return false;
      }
    }
    DispatchMessage(message);
  }
}

// First match front to back; an empty optional matches anything.
WindowHandle WindowSystem::FindWindow(std::optional<std::u16string_view> className,
                                      std::optional<std::u16string_view> title) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  for (WindowRecord* top : core_->topLevels) {
    if (className && top->className != *className) continue;
    if (title && top->title != *title) continue;
    return WindowHandle{top->handle};
  }
  return {};
}

std::vector<WindowHandle> WindowSystem::TopLevelWindows() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  std::vector<WindowHandle> result;
  for (WindowRecord* top : core_->topLevels) result.push_back(WindowHandle{top->handle});
  return result;
}

// Direct children only, first in list order.
WindowHandle WindowSystem::FindChild(WindowHandle parent, int id) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (WindowRecord* record = core_->Find(parent)) {
    for (WindowRecord* child : record->children) {
      if (child->id == id) return WindowHandle{child->handle};
    }
  }
  return {};
}

Window* WindowSystem::Lookup(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* record = core_->Find(window);
  return record ? record->object : nullptr;
}

std::optional<Rect> WindowSystem::ScreenRectOf(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* record = core_->Find(window);
  if (!record) return std::nullopt;
  const WindowRecord* root = Core::Root(record);
  return Core::RectInRoot(record).Offset(root->rect.left, root->rect.top);
}

std::u16string WindowSystem::TitleOf(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* record = core_->Find(window);
  return record ? record->title : std::u16string{};
}

bool WindowSystem::IsSeen(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  WindowRecord* record = core_->Find(window);
  return record && Core::IsSeen(record);
}

WindowHandle WindowSystem::ActiveWindow() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return WindowHandle{core_->active};
}

WindowHandle WindowSystem::Focus() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return WindowHandle{core_->focus};
}

bool WindowSystem::BringToFront(WindowHandle window) {
  std::uint64_t root = 0;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    WindowRecord* record = core_->Find(window);
    if (!record) return false;
    WindowRecord* top = Core::Root(record);
    core_->Activate(top);
    root = top->handle;
  }
  core_->display.Raise(WindowHandle{root});
  return true;
}

void WindowSystem::ReleaseCapture() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->SetCaptureLocked(0);
}

DeviceNotification WindowSystem::RegisterDeviceNotification(const Window& window) {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The window's existence is checked under the core lock, then the registry is updated under
    // its own lock.
    if (!core_->Find(window.Handle())) return {};
  }
  std::lock_guard<std::mutex> lock(core_->devices->mutex);
  const std::uint64_t id = core_->devices->nextId++;
  core_->devices->windowOf[id] = window.Handle().value;
  return DeviceNotification(core_->devices, id);
}

// ----------------------------------------------------------------------------------------------
// DeviceNotification

DeviceNotification::DeviceNotification(DeviceNotification&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

DeviceNotification& DeviceNotification::operator=(DeviceNotification&& other) noexcept {
  if (this != &other) {
    // The current registration is ended before taking over the other one.
    Unregister();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void DeviceNotification::Unregister() {
  // Does nothing when already unregistered; after erasing, queued notices for this id are dropped
  // by the IsActive checks.
  if (id_ == 0 || !registry_) return;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->windowOf.erase(id_);
  }
  id_ = 0;
  registry_.reset();
}

}  // namespace platform
