#pragma once

#include <atomic>

namespace platform {

// Where a lower library finds the one object of an interface that a higher library installs for
// the whole process at start-up (the view toolkit's screen, device and application), and a
// built-in stand-in while none is installed. Installed objects live to the end of the process, so
// a caller may keep the reference it was given. Any thread.
template <typename Interface>
class InstalledService {
public:
    explicit InstalledService(const Interface& builtIn)
        : m_builtIn(builtIn)
    {
    }

    const Interface& get() const
    {
        const Interface* installed = m_installed.load(std::memory_order_acquire);
        return installed ? *installed : m_builtIn;
    }
    // nullptr goes back to the built-in object.
    void install(const Interface* object) { m_installed.store(object, std::memory_order_release); }

private:
    const Interface& m_builtIn;
    std::atomic<const Interface*> m_installed { nullptr };
};

// The interface's one service, with a BuiltIn standing in, made on first use. Never destroyed:
// worker threads may still ask while the process exits.
template <typename Interface, typename BuiltIn>
InstalledService<Interface>& installedService()
{
    static auto* service = new InstalledService<Interface>(*new BuiltIn);
    return *service;
}

} // namespace platform
