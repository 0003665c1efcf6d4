#include "UIPrintInteractionController.h"

#include "DispatchQueue.h"
#include "PrintOptionsViewController.h"
#include "RunLoop.h"
#include "SystemLog.h"
#include "UINavigationController.h"
#include "UIPrintInfo.h"

#include <cups/cups.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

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
    UIPrintInteractionController::DestinationLister lister; // empty: the CUPS server's
    std::atomic<int> jobsWatched { 0 };
};

constexpr std::string_view logCategory = "printing";
// A printer that accepted the connection gets this long to answer one request.
constexpr double requestTimeout = 30.0;

struct DestinationDeleter {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using DestinationPointer = std::unique_ptr<cups_dest_t, DestinationDeleter>;

DestinationPointer copyDestination(const UIPrintInteractionController::Destination& destination)
{
    if (!destination.uri.empty()) {
        DestinationPointer dest(cupsGetDestWithURI(destination.name.c_str(), destination.uri.c_str()));
        // Named as the printer's own address, requests go straight to it rather than to a CUPS server.
        if (dest)
            dest->num_options = cupsAddOption("printer-uri-supported", destination.uri.c_str(), dest->num_options, &dest->options);
        return dest;
    }
    return DestinationPointer(cupsGetNamedDest(CUPS_HTTP_DEFAULT, destination.name.c_str(), nullptr));
}

// The connection a destination's requests go through (the printer, or the CUPS server for its
// queues), with the resource path requests go to; null when it cannot be reached in time.
http_t* connectTo(cups_dest_t* dest, double timeout, std::string& resource)
{
    char path[1024] = {};
    http_t* http = cupsConnectDest(dest, CUPS_DEST_FLAGS_NONE, int(timeout * 1000), nullptr, path, sizeof path, nullptr, nullptr);
    if (http) {
        httpSetTimeout(http, requestTimeout, [](http_t*, void*) { return 0; }, nullptr);
        resource = path;
    }
    return http;
}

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

void UIPrintInteractionControllerDelegate::printInteractionControllerDidDismissPrinterOptions(UIPrintInteractionController&) { }

void UIPrintInteractionController::setDestinationLister(DestinationLister lister)
{
    std::lock_guard guard(state().lock);
    state().lister = std::move(lister);
}

std::vector<UIPrintInteractionController::Destination> UIPrintInteractionController::destinations()
{
    DestinationLister lister;
    {
        std::lock_guard guard(state().lock);
        lister = state().lister;
    }
    if (lister)
        return lister();
    std::vector<Destination> found;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, int(cupsTimeout * 1000), nullptr);
    if (!http)
        return found;
    httpSetTimeout(http, cupsTimeout, [](http_t*, void*) { return 0; }, nullptr);
    cups_dest_t* list = nullptr;
    const int count = cupsGetDests2(http, &list);
    // The user's default first, as the page preselects the first.
    for (int i = 0; i < count; ++i) {
        Destination destination { list[i].name ? list[i].name : "", {} };
        if (list[i].is_default)
            found.insert(found.begin(), std::move(destination));
        else
            found.push_back(std::move(destination));
    }
    cupsFreeDests(count, list);
    httpClose(http);
    return found;
}

std::shared_ptr<UIPrintInteractionController> UIPrintInteractionController::sharedPrintController()
{
    static auto* shared = new std::shared_ptr<UIPrintInteractionController>(new UIPrintInteractionController());
    return *shared;
}

bool UIPrintInteractionController::isPresented() const { return m_popover && m_popover->isPopoverVisible(); }

std::shared_ptr<UIViewController> UIPrintInteractionController::printOptionsViewController() const
{
    return isPresented() ? m_page : nullptr;
}

bool UIPrintInteractionController::presentFromBarButtonItem_animated_completionHandler(const std::shared_ptr<UIBarButtonItem>& item,
                                                                                        bool animated, CompletionHandler completion)
{
    if (!m_printingItem || m_printingItem->empty() || isPresented())
        return false;
    m_destinations = destinations();
    m_copies = 1;
    selectDestination(0);
    auto page = PrintOptionsViewController::initWithPrintController(shared_from_this());
    auto navigation = UINavigationController::initWithRootViewController(page);
    m_popover = UIPopoverController::initWithContentViewController(navigation);
    m_popover->setDelegate(shared_from_this());
    m_page = page;
    m_popover->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(item, UIPopoverArrowDirectionAny, animated);
    if (!m_popover->isPopoverVisible()) {
        m_popover.reset();
        m_page.reset();
        return false;
    }
    m_completion = std::move(completion);
    return true;
}

void UIPrintInteractionController::selectDestination(size_t index)
{
    m_selectedDestination = index;
    m_mediaSizes.clear();
    m_mediaTitles.clear();
    m_selectedMedia.clear();
    if (index < m_destinations.size())
        loadMediaSizes();
}

void UIPrintInteractionController::loadMediaSizes()
{
    DestinationPointer dest = copyDestination(m_destinations[m_selectedDestination]);
    if (!dest)
        return;
    std::string resource;
    http_t* http = connectTo(dest.get(), cupsTimeout, resource);
    if (!http)
        return;
    if (cups_dinfo_t* info = cupsCopyDestInfo(http, dest.get())) {
        const int count = cupsGetDestMediaCount(http, dest.get(), info, CUPS_MEDIA_FLAGS_DEFAULT);
        for (int i = 0; i < count; ++i) {
            cups_size_t size {};
            if (!cupsGetDestMediaByIndex(http, dest.get(), info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
                continue;
            const char* title = cupsLocalizeDestMedia(http, dest.get(), info, CUPS_MEDIA_FLAGS_DEFAULT, &size);
            m_mediaSizes.push_back(size.media);
            m_mediaTitles.push_back(title && *title ? title : size.media);
        }
        cups_size_t preferred {};
        if (cupsGetDestMediaDefault(http, dest.get(), info, CUPS_MEDIA_FLAGS_DEFAULT, &preferred))
            m_selectedMedia = preferred.media;
        cupsFreeDestInfo(info);
    }
    httpClose(http);
}

void UIPrintInteractionController::selectMediaSize(const std::string& media)
{
    if (std::find(m_mediaSizes.begin(), m_mediaSizes.end(), media) != m_mediaSizes.end())
        m_selectedMedia = media;
}

void UIPrintInteractionController::setCopies(int copies)
{
    m_copies = std::clamp(copies, 1, PrintOptionsViewController::maximumCopies);
}

void UIPrintInteractionController::closePage(bool animated)
{
    if (m_popover) {
        m_popover->setDelegate(nullptr);
        m_popover->dismissPopoverAnimated(animated);
    }
    m_popover.reset();
    m_page.reset();
    if (auto delegate = m_delegate.lock())
        delegate->printInteractionControllerDidDismissPrinterOptions(*this);
}

void UIPrintInteractionController::cancel() { dismissAnimated(true); }

void UIPrintInteractionController::dismissAnimated(bool animated)
{
    if (!m_popover)
        return;
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    closePage(animated);
    if (completion)
        completion(*this, false, Error());
}

void UIPrintInteractionController::popoverControllerDidDismissPopover(UIPopoverController&)
{
    // The popover has gone already; what is left is what Cancel does.
    m_popover.reset();
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    m_page.reset();
    if (auto delegate = m_delegate.lock())
        delegate->printInteractionControllerDidDismissPrinterOptions(*this);
    if (completion)
        completion(*this, false, Error());
}

int UIPrintInteractionController::jobsBeingWatched() { return state().jobsWatched.load(); }

// A sent job: what its thread needs, copied from the controller, so that the controller may
// print again while it runs.
struct UIPrintInteractionController::Job {
    Destination destination;
    Data document;
    std::string title;
    int copies = 1;
    std::string media;
    bool photo = false;

    // Sends the job and follows it to its end: true when the printer reports it completed.
    bool run(Error& error) const
    {
        auto fail = [&error](ErrorCode code, std::string description) {
            error = Error::make(errorDomain, code, std::move(description));
            return false;
        };
        DestinationPointer dest = copyDestination(destination);
        if (!dest)
            return fail(NoDestination, "the printer \"" + destination.name + "\" is gone");
        std::string resource;
        http_t* http = connectTo(dest.get(), requestTimeout, resource);
        if (!http)
            return fail(NoDestination, "the printer \"" + destination.name + "\" does not answer");
        std::unique_ptr<http_t, void (*)(http_t*)> connection(http, httpClose);
        std::unique_ptr<cups_dinfo_t, void (*)(cups_dinfo_t*)> info(cupsCopyDestInfo(http, dest.get()), cupsFreeDestInfo);
        if (!info)
            return fail(NoDestination, "the printer \"" + destination.name + "\" does not describe itself");

        int optionCount = 0;
        cups_option_t* options = nullptr;
        optionCount = cupsAddOption(CUPS_COPIES, std::to_string(copies).c_str(), optionCount, &options);
        // The printer fits the photo to the page, whatever its pixel size.
        optionCount = cupsAddOption("print-scaling", "fit", optionCount, &options);
        if (!media.empty())
            optionCount = cupsAddOption(CUPS_MEDIA, media.c_str(), optionCount, &options);
        if (photo)
            optionCount = cupsAddOption(CUPS_PRINT_QUALITY, CUPS_PRINT_QUALITY_HIGH, optionCount, &options);
        int jobID = 0;
        const ipp_status_t created = cupsCreateDestJob(http, dest.get(), info.get(), &jobID, title.c_str(), optionCount, options);
        cupsFreeOptions(optionCount, options);
        if (created > IPP_STATUS_OK_EVENTS_COMPLETE || jobID <= 0)
            return fail(JobFailed, std::string("the printer refused the job: ") + cupsLastErrorString());
        if (cupsStartDestDocument(http, dest.get(), info.get(), jobID, title.c_str(), CUPS_FORMAT_JPEG, 0, nullptr, 1) != HTTP_STATUS_CONTINUE
            || cupsWriteRequestData(http, reinterpret_cast<const char*>(document.data()), document.size()) != HTTP_STATUS_CONTINUE) {
            cupsFinishDestDocument(http, dest.get(), info.get());
            return fail(JobFailed, std::string("the photo could not be sent: ") + cupsLastErrorString());
        }
        if (cupsFinishDestDocument(http, dest.get(), info.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
            return fail(JobFailed, std::string("the printer refused the photo: ") + cupsLastErrorString());

        const char* printerURI = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
        if (!printerURI)
            printerURI = cupsGetOption("device-uri", dest->num_options, dest->options);
        if (!printerURI)
            return fail(JobFailed, "the printer's address is unknown");
        for (;;) {
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI);
            ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobID);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
            ipp_t* response = cupsDoRequest(http, request, resource.c_str());
            ipp_attribute_t* attribute = response ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM) : nullptr;
            const int jobState = attribute ? ippGetInteger(attribute, 0) : 0;
            ippDelete(response);
            if (!jobState)
                return fail(NoDestination, "the printer stopped answering about the job");
            if (jobState == IPP_JSTATE_COMPLETED)
                return true;
            if (jobState == IPP_JSTATE_CANCELED)
                return fail(JobFailed, "the job was cancelled");
            if (jobState == IPP_JSTATE_ABORTED)
                return fail(JobFailed, "the printer aborted the job");
            std::this_thread::sleep_for(std::chrono::duration<double>(jobPollInterval));
        }
    }
};

void UIPrintInteractionController::print()
{
    if (!m_popover || m_selectedDestination >= m_destinations.size() || !m_printingItem)
        return;
    auto job = std::make_shared<Job>();
    job->destination = m_destinations[m_selectedDestination];
    job->document = *m_printingItem;
    job->title = m_printInfo && !m_printInfo->jobName().empty() ? m_printInfo->jobName() : "Photo";
    job->copies = m_copies;
    job->media = m_selectedMedia;
    job->photo = m_printInfo && (m_printInfo->outputType() == UIPrintInfoOutputType::Photo
                                 || m_printInfo->outputType() == UIPrintInfoOutputType::PhotoGrayscale);
    CompletionHandler completion = std::move(m_completion);
    m_completion = nullptr;
    closePage(true);

    auto self = shared_from_this();
    ++state().jobsWatched;
    std::thread([job, self, completion = std::move(completion)]() mutable {
        Error error;
        const bool completed = job->run(error);
        if (!completed)
            SystemLog::error(logCategory, "\"", job->title, "\" on \"", job->destination.name, "\": ", error.description);
        RunLoop::main().post([self, completion = std::move(completion), completed, error] {
            if (completion)
                completion(*self, completed, error);
        });
        --state().jobsWatched;
    }).detach();
}

} // namespace platform
