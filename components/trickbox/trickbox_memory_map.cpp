/*
 * Dispatches a bus access by its address: every observer registered there is told first, then the
 * handlers are asked in turn until one takes it.
 */
#include "components/trickbox/trickbox_memory_map.h"

namespace Trickbox {

HandlerResult MemoryMap::read(const pv::ReadTransaction& tx) {
    observers.forEachContaining(tx.address, [&](uint64_t, uint64_t, TransactionObserver& observer) {
        observer.observeRead(tx);
        return false;
    });
    HandlerResult result;
    handlers.forEachContaining(tx.address, [&](uint64_t, uint64_t, TransactionHandler& handler) {
        result = handler.read(tx);
        return result.handled;
    });
    // When all decline, result still holds the last decliner's answer, so a fresh one with status
    // pv::Undefined goes back instead.
    return result.handled ? result : HandlerResult();
}

HandlerResult MemoryMap::write(const pv::WriteTransaction& tx) {
    observers.forEachContaining(tx.address, [&](uint64_t, uint64_t, TransactionObserver& observer) {
        observer.observeWrite(tx);
        return false;
    });
    HandlerResult result;
    handlers.forEachContaining(tx.address, [&](uint64_t, uint64_t, TransactionHandler& handler) {
        result = handler.write(tx);
        return result.handled;
    });
    return result.handled ? result : HandlerResult();
}

} // namespace Trickbox
