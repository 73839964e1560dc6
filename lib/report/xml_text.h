// Values that come into the tools' XML documents from outside their own
// fixed texts (adapter tables, names, versions) pass through here, so that
// no value can end an attribute or an element early or make the document
// unreadable to the collector.
#pragma once

#include <string>
#include <string_view>

// The value as XML character data or attribute text: the five markup
// characters as entity references, and every byte that cannot stand in an
// XML 1.0 document (control characters, broken or overlong UTF-8,
// surrogates, U+FFFE and U+FFFF) as "?". Anything else is left as it is.
std::string xml_escape(std::string_view value);
