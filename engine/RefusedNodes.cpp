#include "engine/RefusedNodes.h"

bool RefusedNodes::NoteRefusal(const std::string& node, platform::Millis now) {
  auto [entry, first] = nodes_.try_emplace(node, Refusals{now, false});
  if (first || entry->second.lasting) return false;
  entry->second.lasting = now - entry->second.first >= kLastingRefusalMs;
  return entry->second.lasting;
}

bool RefusedNodes::Lasting(const std::string& node) const {
  const auto entry = nodes_.find(node);
  return entry != nodes_.end() && entry->second.lasting;
}

void RefusedNodes::NoteOpened(const std::string& node) { nodes_.erase(node); }
