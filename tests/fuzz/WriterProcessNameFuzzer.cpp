// The start-up cleaner decides what to remove from names found on disk and from the text of /proc
// files: whatever a file or folder name holds, the writer read from it must be a well-formed
// process name taken from inside it, and the /proc readings must take only what is there. The
// input is read as a temporary file's name, a temporary folder's name, a /proc/<pid>/stat text and
// a boot identifier all at once.
#include "WriterProcess.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "WriterProcessNameFuzzer: %s\n", what);
        std::abort();
    }
}

// "p<digits>s<digits>b<eight lower-case hex digits>".
bool isProcessName(std::string_view name)
{
    auto digits = [&name](char lead) {
        if (name.empty() || name.front() != lead)
            return false;
        name.remove_prefix(1);
        size_t count = 0;
        while (count < name.size() && name[count] >= '0' && name[count] <= '9')
            ++count;
        name.remove_prefix(count);
        return count > 0 && count <= 20;
    };
    if (!digits('p') || !digits('s') || name.size() != 9 || name.front() != 'b')
        return false;
    for (char c : name.substr(1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using platform::WriterProcess;
    if (auto writer = WriterProcess::writerOfTemporaryFile(text)) {
        require(isProcessName(*writer), "a temporary file's writer is not a process name");
        require(text.find(".tmp-" + *writer + "-") != std::string_view::npos, "a temporary file's writer is not in its name");
    }
    if (auto writer = WriterProcess::writerOfTemporaryFolder(text)) {
        require(isProcessName(*writer), "a temporary folder's writer is not a process name");
        require(text.substr(0, writer->size()) == *writer, "a temporary folder's writer is not its name's start");
    }
    (void)WriterProcess::startTimeInProcStat(text);
    const std::string boot = WriterProcess::bootDigitsInBootId(text);
    require(boot.empty() || (boot.size() == 8 && text.substr(0, 8) == boot), "boot digits that are not the text's first");
    return 0;
}
