#include "UIPrintInteractionController.h"

#include "DispatchQueue.h"

#include <cups/cups.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace platform {

namespace {

struct PrintingState {
    std::mutex lock;
    UIPrintInteractionController::Query query; // empty: CUPS
    std::atomic<bool> available { false };
    std::atomic<bool> pending { false };
    // Bumped by setPrintingAvailabilityQuery, so an answer to an older question is dropped.
    std::atomic<uint64_t> generation { 0 };
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::makeSerial("printing availability");
};

PrintingState& state()
{
    // Never destroyed: a query still running at exit must not find its queue gone.
    static auto* printing = new PrintingState();
    return *printing;
}

} // namespace

bool UIPrintInteractionController::isPrintingAvailable() { return state().available.load(); }

void UIPrintInteractionController::refreshPrintingAvailability()
{
    PrintingState& printing = state();
    if (printing.pending.exchange(true))
        return;
    Query query;
    {
        std::lock_guard guard(printing.lock);
        query = printing.query;
    }
    const uint64_t generation = printing.generation.load();
    printing.queue->async([&printing, query = std::move(query), generation] {
        const bool available = query ? query() : cupsReportsDestinations(cupsTimeout);
        if (printing.generation.load() == generation)
            printing.available.store(available);
        printing.pending.store(false);
    });
}

void UIPrintInteractionController::setPrintingAvailabilityQuery(Query query)
{
    PrintingState& printing = state();
    // A query under way answers the old question; it is let finish so that the next refresh runs.
    waitForPendingQuery();
    std::lock_guard guard(printing.lock);
    printing.query = std::move(query);
    ++printing.generation;
    printing.available.store(false);
}

void UIPrintInteractionController::waitForPendingQuery() { state().queue->sync([] {}); }

bool UIPrintInteractionController::cupsReportsDestinations(double timeout)
{
    const int milliseconds = int(timeout * 1000);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, milliseconds, nullptr);
    if (!http)
        return false;
    // A server that accepted the connection but does not answer gives up after the same time.
    httpSetTimeout(http, timeout, [](http_t*, void*) { return 0; }, nullptr);
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests2(http, &destinations);
    cupsFreeDests(count, destinations);
    httpClose(http);
    return count > 0;
}

} // namespace platform
