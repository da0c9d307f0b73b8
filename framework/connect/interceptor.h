#pragma once
// Interception: a tool may attach an `Interceptor` to the invocation state (`InvokeBase`) that every
// connector and port embeds, to watch or decide connections and to route calls itself.  Nothing in the
// simulator attaches one; with nothing attached every hook gives its neutral answer.

#include <atomic>
#include <cstdint>
#include <memory>

namespace vk {

class Connectable;
class Port;
class DirectedConnectorBase;
class PeerConnectorBase;
class InvokeBase;
struct CallRecord;

class Interceptor {
public:
    // Label of one connection, handed by shared pointer to `Connectable::connectToLabelled`.
    class EdgeLabel {
    public:
        explicit EdgeLabel(Interceptor* interceptor = nullptr, uintptr_t cookie = 0)
            : interceptor(interceptor), cookie(cookie) {}
        virtual ~EdgeLabel();
        // The label that a port connection passes on to the connectors of the two ports.
        virtual std::shared_ptr<EdgeLabel> labelForPorts(Port* from, Port* to) = 0;

        Interceptor* interceptor;
        uintptr_t cookie;
    };

    // The routing of intercepted calls: `next` names, target by target, the connectors to call.
    class CallList {
    public:
        CallList() {
            valid.store(true);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
        virtual ~CallList();
        // The invocation state of the next connector to call, or null when the call is complete.
        virtual InvokeBase* next(CallRecord* record) = 0;

        // The interceptor clears it to have the list replaced before the next intercepted call.
        std::atomic<bool> valid{false};
    };

    struct CallListAnswer {
        std::shared_ptr<CallList> list;
        bool active = false; // the list is handed out only while set
        uint64_t cursor = 0;
    };

    virtual ~Interceptor();

    // Connect hooks answer 0 go on, 1 or 3 refuse, 2 handled (success without a link).  For ports,
    // 1 goes on without linking the ports' built-in connectors and only 3 refuses.
    virtual int portConnect(const std::shared_ptr<EdgeLabel>& label, Port* self, Port* other) = 0;
    virtual int peerConnect(const std::shared_ptr<EdgeLabel>& label, PeerConnectorBase* self,
                            PeerConnectorBase* other, bool compatible) = 0;
    virtual int directedConnect(const std::shared_ptr<EdgeLabel>& label, DirectedConnectorBase* self,
                                DirectedConnectorBase* other, bool compatible) = 0;
    virtual void disconnectAll(InvokeBase& invocation) = 0;
    // Non-zero / true: the interceptor handled the disconnection.
    virtual int portDisconnect(Port* self, Port* other) = 0;
    virtual bool peerDisconnect(PeerConnectorBase* self, PeerConnectorBase* other) = 0;
    virtual bool directedDisconnect(DirectedConnectorBase* self, DirectedConnectorBase* other) = 0;
    virtual void localChanged(InvokeBase& invocation, bool local) = 0;
    virtual void detach(InvokeBase& invocation) = 0;
    virtual CallListAnswer makeCallList(InvokeBase& invocation) = 0;

    // Switch the call interception of a connectable on or off.
    static void enableInterception(Connectable& connectable);
    static void disableInterception(Connectable& connectable);
};

// Walk state of one intercepted call, handed to every `CallList::next`.
struct CallRecord {
    std::shared_ptr<Interceptor::CallList> list; // may be replaced by `next` to go on in another list
    uint64_t listWord = 0;                       // the invocation state's cursor word
    InvokeBase* invocation = nullptr;            // the intercepting connector's state
    const void* callIdConnector = nullptr;
    uint64_t callIdSequence = 0;
    uint64_t scratch = 0; // left to the call list
};

// Interception state of one connectable.  Not copyable: it knows its own address and its owner.
// Every port and connector carries one and almost none ever meets an interceptor, so the state
// beyond the owner is made when an interceptor is first set.
class InvokeBase {
public:
    explicit InvokeBase(Connectable* owner) : owner_(owner) {}
    ~InvokeBase();
    InvokeBase(const InvokeBase&) = delete;
    InvokeBase& operator=(const InvokeBase&) = delete;

    Connectable* owner() const { return owner_; }
    InvokeBase* self() const { return state_ ? state_->self : const_cast<InvokeBase*>(this); }
    Interceptor* interceptor() const { return state_ ? state_->interceptor : nullptr; }
    uintptr_t context() const { return state_ ? state_->context : 0; }
    uint64_t cursor() const { return state_ ? state_->cursor : 0; }

    void setInterceptor(Interceptor* interceptor, uintptr_t context);
    // Asks the interceptor for a new call list for this state.
    void refreshCallList();
    // The current call list, refreshed first when missing or no longer valid; empty while the
    // interceptor's answer was inactive, and when no interceptor is attached.
    std::shared_ptr<Interceptor::CallList> getCallList();

    // Hooks; each gives the neutral answer when no interceptor is concerned.  Connect hooks ask the
    // other side's interceptor, else this side's, else the label's.
    int onPortConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other);
    int onPeerConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other,
                      bool compatible);
    int onDirectedConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label, InvokeBase& other,
                          bool compatible);
    void onDisconnectAll();
    int onPortDisconnect(InvokeBase& other);
    bool onPeerDisconnect(InvokeBase& other);
    bool onDirectedDisconnect(InvokeBase& other);
    void onSetLocal(bool local);

private:
    struct State {
        explicit State(InvokeBase* self) : self(self) {}
        uintptr_t context = 0;
        uint64_t cursor = 0;
        Interceptor* interceptor = nullptr;
        InvokeBase* self; // cleared while an interceptor detaches from a dying state
        bool callListActive = false;
        std::shared_ptr<Interceptor::CallList> callList;
    };

    Interceptor* chooseForConnect(const std::shared_ptr<Interceptor::EdgeLabel>& label,
                                  const InvokeBase& other) const;

    Connectable* owner_;
    std::unique_ptr<State> state_; // null until an interceptor is set
};

} // namespace vk
