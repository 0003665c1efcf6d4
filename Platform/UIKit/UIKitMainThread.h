#pragma once

#include "RunLoop.h"

#include <cassert>

// The toolkit's entry points run on the main thread only; debug builds check it.
#define UIKIT_ASSERT_MAIN_THREAD() assert(::platform::RunLoop::isMainThread() && "UIKit used off the main thread")
