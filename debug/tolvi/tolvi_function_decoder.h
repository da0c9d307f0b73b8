#pragma once
// The entries of an instance's function table: one registered protocol function, run on the
// object that registered it.

#include <string>

namespace tolvi {
namespace r0main {

class TolviReceivedRequest;

class TolviFunctionDecoder {
public:
    class FunctionMapEntry {
    public:
        virtual ~FunctionMapEntry() = default;
        virtual void call(TolviReceivedRequest& request) = 0;

        std::string loggerName;
    };

    // Calls a member function of T that takes the received request.
    template <typename T> class FunctionMapEntryFunctionoid : public FunctionMapEntry {
    public:
        using Handler = void (T::*)(TolviReceivedRequest&);
        FunctionMapEntryFunctionoid(T* object, Handler handler) : object(object), handler(handler) {}
        void call(TolviReceivedRequest& request) override { (object->*handler)(request); }

        T* object;
        Handler handler;
    };
};

} // namespace r0main
} // namespace tolvi
