// Token replies and the login callback address come from outside: the form-pair reader and the
// callback extraction must refuse or accept any text cleanly, and a token reply must come out as
// its pairs or an error, never both.
#include "BrellixReplyReader.h"
#include "BrellixUtilities.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    auto pairs = parse_form_pairs(text);
    if (pairs && pairs->empty())
        std::abort();

    std::string token = "-", verifier = "-";
    const std::string callback = "tavric://oauth-callback";
    if (BrellixExtractOAuthCallback(text, callback, token, verifier)) {
        if (!text.starts_with(callback + "?"))
            std::abort();
    } else if (token != "-" || verifier != "-") {
        std::abort();
    }
    (void)BrellixExtractOAuthCallback(callback + "?" + text, callback, token, verifier);

    platform::Data body(data, data + size);
    for (auto kind : { BrellixTokenKind::requestToken, BrellixTokenKind::accessToken }) {
        auto outcome = BrellixReplyReader::readTokenReply(body, kind);
        if (bool(outcome.response) == bool(outcome.error))
            std::abort();
    }
    return 0;
}
