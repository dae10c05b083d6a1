#pragma once
// The methods the page may call on the bridge, in class order, with their parameters: the one
// list the bridge's page table, its tests and the UI's recording bridge are built from. The
// page passes arguments by position as JSON values; a parameter with a default may be left out.
#include <string>
#include <string_view>
#include <vector>

#include "common/py_value.h"

namespace qv::main_shell {

// How a JSON argument becomes the method's argument.
enum class PageParamKind {
  text,          // a JSON string; null gives ""; anything else is refused
  text_or_null,  // a JSON string, or null kept as null
  any_text,      // null gives "", a string as it is, anything else its str() spelling
  boolean,       // any value, by its truth
  map,           // as sent (the method judges it)
  integer,       // as sent (the method judges it)
};

struct PageParam {
  std::string_view name;
  PageParamKind kind;
  // JSON text of the default; null means the argument is required.
  const char* default_json = nullptr;
};

struct PageMethod {
  std::string_view name;
  std::vector<PageParam> params;
};

// The 59 page-callable methods, in class order.
const std::vector<PageMethod>& page_methods();

// The arguments of one call, checked and completed: one value per parameter, converted by its
// kind, defaults filled. std::invalid_argument naming the method for too many arguments, a
// missing required one, a value its kind refuses, or `args` that is not a list.
std::vector<json> bind_page_args(const PageMethod& method, const json& args);

}  // namespace qv::main_shell
