#include "platform/NodeAccess.h"

#include <utility>

namespace platform {

namespace {

NodeAccessReader& Reader() {
  static NodeAccessReader reader;
  return reader;
}

}  // namespace

void SetNodeAccessReader(NodeAccessReader reader) { Reader() = std::move(reader); }

std::optional<NodeAccessFacts> ReadNodeAccess(const std::string& node) {
  const NodeAccessReader& reader = Reader();
  if (!reader) return std::nullopt;
  return reader(node);
}

}  // namespace platform
