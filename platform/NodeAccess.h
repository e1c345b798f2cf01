#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the system shows about who may open a device node, as far as it bears on why this login
// cannot: the udev rule that should grant access, the node's owner, mode and ACL, the calling
// user's groups and its login session. Gathered by the Linux backend; read by the advice for a
// node that could not be opened.
struct NodeAccessFacts {
  // The udev rule, by its file name, in the first of the rule folders that holds it (empty when
  // none does), with the group it gives the node to (GROUP="...", empty when it names none) and
  // whether it grants the user at the seat (TAG+="uaccess").
  std::string ruleFile;
  std::string ruleGroup;
  bool ruleGrantsSeat = false;

  // The node.
  unsigned owner = 0;
  unsigned group = 0;
  std::string groupName;           // of `group`; empty when it has none
  unsigned mode = 0;               // permission bits, 07777
  std::vector<unsigned> aclUsers;  // users the ACL grants read and write (its mask applied)

  // The calling user.
  unsigned user = 0;
  std::string userName;
  bool inNodeGroup = false;  // the process holds the node's group
  bool inRuleGroup = false;  // the process holds the rule's group

  // systemd-logind: whether it runs, and whether the calling session is local, active and at a
  // seat, the only session a uaccess rule grants.
  bool logindRuns = false;
  bool sessionAtSeat = false;
};

// Reads the facts for a node; nullopt where nothing can be read (a simulated device, a replay).
using NodeAccessReader = std::function<std::optional<NodeAccessFacts>(const std::string& node)>;

// The reader for the devices of this run, set at start-up where the devices are real nodes; an
// empty function stands for none. Call before other threads start.
void SetNodeAccessReader(NodeAccessReader reader);

// The facts of `node` from the reader set, or nullopt without one.
std::optional<NodeAccessFacts> ReadNodeAccess(const std::string& node);

}  // namespace platform
