#pragma once

// The reference the remote thumbnail grids are measured against: thumbnail calls sent straight
// through the HTTP client a few at a time, each reply decoded and cut to a centred square on the
// global queue, as the grids' own processing does, and counted back on the main thread.

#include "DispatchQueue.h"
#include "HTTPClient.h"
#include "RunLoop.h"
#include "UIImageScaleAndCrop.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace thumbnail_calls {

// Sends the calls request(0) .. request(count - 1), at most `inFlight` at once, decodes each reply
// with decode(bytes) and crops it to side x side points; runs the main loop until all are in or
// `limitSeconds` passed. The number that decoded.
template<typename Request, typename Decode>
int fetchDecodeAndCrop(platform::HTTPClient& client, int count, int inFlight, double side, Request request, Decode decode,
                       double limitSeconds = 60)
{
    int started = 0, finished = 0, decoded = 0;
    std::function<void()> startNext = [&] {
        client.startTransfer(request(started++), [&, side](platform::HTTPResponse response, std::optional<platform::Error>) {
            auto body = std::make_shared<platform::Data>(std::move(response.body));
            platform::DispatchQueue::global().async([&, body, side] {
                auto image = UIImageScaleAndCrop::centerCroppedImageWithSize(decode(*body), { side, side });
                platform::dispatchAsyncMain([&, image] {
                    ++finished;
                    decoded += image ? 1 : 0;
                    if (started < count)
                        startNext();
                });
            });
        });
    };
    for (int i = 0; i < inFlight && started < count; ++i)
        startNext();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (finished < count && std::chrono::steady_clock::now() < giveUp)
        platform::RunLoop::main().runOnce(0.002);
    // Replies still on their way hold references into this frame: they are waited for.
    while (finished < started)
        platform::RunLoop::main().runOnce(0.01);
    return decoded;
}

} // namespace thumbnail_calls
