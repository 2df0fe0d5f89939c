// Escaping text for HTML element content and quoted attribute values.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// & < > " ' become &amp; &lt; &gt; &#34; &#39;; all other bytes stay.
std::string HtmlEscape(std::string_view text);

}  // namespace platform::text
