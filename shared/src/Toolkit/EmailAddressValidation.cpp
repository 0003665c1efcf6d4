#include "EmailAddressValidation.h"

bool isValidEmailAddress(std::string_view text)
{
    // Placeholder until the grammar's scanner lands: something, an at sign, something with a dot.
    const size_t at = text.find('@');
    return text.size() <= 254 && at != std::string_view::npos && at > 0 && text.find('.', at) != std::string_view::npos;
}
