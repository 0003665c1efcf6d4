// Records in the settings of the home it runs in (HOME, XDG_CONFIG_HOME) that this version of the
// program has run there before, as a user's second launch finds them. AppLaunchBench runs it in a
// sandbox before the runs that must not meet the first run's tutorial. It is a program of its own
// so that the benchmark, whose own bare window is the launch's reference, links no more than the
// window host.
#include "NSUserDefaults.h"
#include "TavricViewController.h"

int main()
{
    TavricViewController::markLaunchedBefore();
    return platform::NSUserDefaults::standardUserDefaults().synchronize() ? 0 : 1;
}
