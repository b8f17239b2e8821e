#include "platform/NetworkMonitor.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <netlistmgr.h>
#include <objbase.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace varno::platform
{
namespace
{
/** Whether an adapter other than loopback is up with a unicast address beyond its own link (IPv4,
    or IPv6 but link-local): a network of some kind is there, even one without a route to the
    internet (a studio's own network, whose mirror and peers downloads reach). */
bool anyNetworkAdapterUp()
{
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the calls: asked again with the size the last call gave.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt)
    {
        buffer.resize (size);
        result = GetAdaptersAddresses (AF_UNSPEC, flags, nullptr,
                                       reinterpret_cast<IP_ADAPTER_ADDRESSES*> (buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA)
        return false;
    if (result != ERROR_SUCCESS)
        return true; // unknown: never hold the downloads for it
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*> (buffer.data()); adapter != nullptr;
         adapter = adapter->Next)
    {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* address = adapter->FirstUnicastAddress; address != nullptr; address = address->Next)
        {
            const auto* socketAddress = address->Address.lpSockaddr;
            if (socketAddress == nullptr)
                continue;
            if (socketAddress->sa_family == AF_INET)
                return true;
            if (socketAddress->sa_family == AF_INET6
                && ! IN6_IS_ADDR_LINKLOCAL (&reinterpret_cast<const sockaddr_in6*> (socketAddress)->sin6_addr))
                return true;
        }
    }
    return false;
}

/** Whether the machine's connection costs (a mobile line, a hotspot, one near or over its data
    limit), as the network list manager tells; false when it cannot tell. */
bool networkMetered (INetworkCostManager* costs)
{
    DWORD cost = NLM_CONNECTION_COST_UNKNOWN;
    if (costs == nullptr || FAILED (costs->GetCost (&cost, nullptr)))
        return false;
    return (cost
            & (NLM_CONNECTION_COST_FIXED | NLM_CONNECTION_COST_VARIABLE | NLM_CONNECTION_COST_OVERDATALIMIT
               | NLM_CONNECTION_COST_ROAMING))
           != 0;
}
} // namespace

struct NetworkMonitor::Impl
{
    Impl (Listener listener, int interval) : onChange (std::move (listener)), pollIntervalMs (interval)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread = std::thread ([this, &ready] { run (ready); });
        started.wait();
    }

    ~Impl()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run (std::promise<void>& ready)
    {
        // The cost manager is a COM object of this thread's own apartment.
        const bool com = SUCCEEDED (CoInitializeEx (nullptr, COINIT_MULTITHREADED));
        INetworkCostManager* costs = nullptr;
        if (com
            && FAILED (CoCreateInstance (CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkCostManager,
                                         reinterpret_cast<void**> (&costs))))
            costs = nullptr;
        // Changes of the interfaces come on a thread of the system's; without them the poll sees them.
        HANDLE notification = nullptr;
        if (NotifyIpInterfaceChange (AF_UNSPEC, &Impl::interfaceChanged, this, FALSE, &notification) != NO_ERROR)
            notification = nullptr;
        ready.set_value();

        State last{ anyNetworkAdapterUp(), networkMetered (costs) };
        onChange (last, false);
        std::unique_lock<std::mutex> guard (lock);
        for (;;)
        {
            wake.wait_for (guard, std::chrono::milliseconds (pollIntervalMs), [this] { return stopping || changed; });
            if (stopping)
                break;
            const bool wasChanged = changed;
            changed = false;
            guard.unlock();
            const State now{ anyNetworkAdapterUp(), networkMetered (costs) };
            if (wasChanged || ! (now == last))
                onChange (now, wasChanged);
            last = now;
            guard.lock();
        }
        guard.unlock();

        // Returns once no call of interfaceChanged is under way.
        if (notification != nullptr)
            CancelMibChangeNotify2 (notification);
        if (costs != nullptr)
            costs->Release();
        if (com)
            CoUninitialize();
    }

    static void WINAPI interfaceChanged (PVOID self, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE)
    {
        auto& impl = *static_cast<Impl*> (self);
        {
            const std::lock_guard<std::mutex> guard (impl.lock);
            impl.changed = true;
        }
        impl.wake.notify_all();
    }

    const Listener onChange;
    const int pollIntervalMs;
    std::mutex lock;
    std::condition_variable wake;
    bool changed = false;  // under lock: an interface changed since the last report
    bool stopping = false; // under lock
    std::thread thread;
};

NetworkMonitor::NetworkMonitor (Listener onChange, int pollIntervalMs)
    : impl (std::make_unique<Impl> (std::move (onChange), pollIntervalMs))
{}

NetworkMonitor::~NetworkMonitor() = default;
} // namespace varno::platform
