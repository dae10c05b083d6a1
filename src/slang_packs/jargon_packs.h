#pragma once
// Language-pair slang packs: the reviewed, active phrase pairs by (source, target) language.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::slang_packs {

using LanguagePair = std::pair<std::string, std::string>;
using PhrasePair = std::pair<std::string, std::string>;
using ActiveJargonPacks = std::map<LanguagePair, std::vector<PhrasePair>>;

// A fresh mapping on every call, read from the packs of `pack_dir` (the default pack
// directory when absent). Until pack reading lands this finds no pack and returns nothing.
ActiveJargonPacks load_active_jargon_packs(const std::optional<std::filesystem::path>& pack_dir = std::nullopt);

}  // namespace qv::slang_packs
