// REST and upload replies arrive from the photo-sharing service: whatever the bytes, the reader
// must answer with the reply's dictionary or an error, never both, never neither, never a crash,
// and the mapper must never recurse or loop without bound.
#include "BrellixReplyReader.h"
#include "BrellixXMLMapper.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::Data body(data, data + size);
    auto outcome = BrellixReplyReader::readXMLReply(body);
    if (bool(outcome.response) == bool(outcome.error))
        std::abort();
    if (outcome.response && !outcome.response->isDictionary())
        std::abort();
    auto mapped = BrellixXMLMapper::dictionaryMappedFromXMLData(body);
    if (mapped && mapped->count() != 1)
        std::abort();
    return 0;
}
