// Writes the active packs that load_active_jargon_packs() finds as JSON to the file argv[1]:
// {"src>tgt": [[source, target], ...]}.
#include <fstream>
#include <iostream>

#include "common/json_text.h"
#include "slang_packs/jargon_packs.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    qv::json out = qv::json::object();
    for (const auto& [pair, phrases] : qv::slang_packs::load_active_jargon_packs()) {
      qv::json list = qv::json::array();
      for (const auto& [a, b] : phrases) list.push_back({a, b});
      out[pair.first + ">" + pair.second] = std::move(list);
    }
    std::ofstream(argv[1]) << qv::json_text(out);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
