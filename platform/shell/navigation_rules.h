#pragma once
// The content rule list that confines a window's documents to their
// sources (WindowOptions::document_sources), as the engine reads it: every
// document blocked, then each source's address prefix let through.

#include <string>
#include <vector>

namespace platform::shell {

std::string document_rule_source(const std::vector<std::string>& sources);

}  // namespace platform::shell
