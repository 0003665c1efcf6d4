/*
 * Keeps the process-wide general source in one function-local static, and implements the in-memory
 * board. That board answers a read from the bytes kept by the last setData, copied only when the
 * asked type is among those offered. It hands them, or nothing, to the completion through a task
 * posted to the main queue, so the completion never runs inside the call itself.
 */
#include "PasteboardSource.h"

#include "DispatchQueue.h"

#include <algorithm>

namespace platform {

namespace {

std::shared_ptr<PasteboardSource>& generalSource()
{
    static std::shared_ptr<PasteboardSource> source = std::make_shared<InMemoryPasteboardSource>();
    return source;
}

} // namespace

std::shared_ptr<PasteboardSource> PasteboardSource::general()
{
    return generalSource();
}

void PasteboardSource::setGeneral(std::shared_ptr<PasteboardSource> source)
{
    // Passing null puts back a fresh, empty in-memory board, so general() never returns null.
    generalSource() = source ? std::move(source) : std::make_shared<InMemoryPasteboardSource>();
}

std::vector<std::string> InMemoryPasteboardSource::availableTypes() const
{
    return m_types;
}

void InMemoryPasteboardSource::requestDataForType(const std::string& mimeType,
                                                  std::function<void(std::optional<std::vector<uint8_t>>)> completion)
{
    if (!completion)
        return;
    std::optional<std::vector<uint8_t>> bytes;
    if (m_bytes && std::find(m_types.begin(), m_types.end(), mimeType) != m_types.end())
        bytes = *m_bytes;
    DispatchQueue::mainQueue().async([completion = std::move(completion), bytes = std::move(bytes)]() mutable {
        completion(std::move(bytes));
    });
}

void InMemoryPasteboardSource::setData(std::vector<std::string> types, std::vector<uint8_t> bytes)
{
    m_types = std::move(types);
    // With no types there is nothing to read, so the bytes are dropped. clear() therefore leaves
    // every read completing with nothing.
    m_bytes = m_types.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    if (m_changeHandler)
        m_changeHandler();
}

} // namespace platform
