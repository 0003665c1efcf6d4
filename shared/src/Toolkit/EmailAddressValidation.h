#pragma once

#include <string_view>

// Whether the whole text is one e-mail address of the RFC 5322 form (a dot-atom or quoted local
// part, an at sign, a dotted domain of at least two labels or a bracketed address literal),
// letters in either case. Text over 254 bytes, or holding a byte over 127, never is. The check
// runs in time linear in the text and without recursion, so any paste is safe to check.
bool isValidEmailAddress(std::string_view text);
