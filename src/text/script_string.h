// Text carried into a page's script as data. A JSON string is a JavaScript string once U+2028
// and U+2029 stand escaped (JavaScript took them as line ends before ES2019, and a line end
// ends a string literal); with `<`, `>` and `&` escaped too, the literal cannot end an HTML
// script element it is put in either. JSON.parse reads it the same way.
//
// Pure, thread-safe, never throws (other than std::bad_alloc).
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

/// The JavaScript string literal of `text`, quotes included: JSON's escapes, everything
/// outside printable ASCII as \uXXXX (lower-case hex; a surrogate pair above U+FFFF), `<`, `>`
/// and `&` as \u003c, \u003e and \u0026. Invalid UTF-8 is taken as U+FFFD, as to_utf8_lossy
/// takes it.
std::string script_string(std::string_view text);

}  // namespace qv::text
