#pragma once
// The core model's "CPIPluginInterface" entry: one per simulation, shared by its clusters.  When the
// instruction-cost plug-in registers its factory the registrar creates one interface and hands it to
// every cluster, which takes one handler per core.

#include "framework/component/cpi_plugin_interface.h"
#include "framework/component/factory_plugin_interface.h"

#include <memory>
#include <vector>

namespace vk {
class ComponentRegistry;
}

namespace korctmodel {

class CpiRegistrar : public vk::FactoryPluginInterface::Receiver<CPIPluginInterface>,
                     public std::enable_shared_from_this<CpiRegistrar> {
public:
    // A cluster: attach takes handlers from the interface, detach releases them.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void attachCosts(CPIPluginInterface& costs) = 0;
        virtual void detachCosts(CPIPluginInterface& costs) = 0;
    };

    // The registrar of `registry`, registered there on first use and owned by its clients; null
    // without a registry.  The client is attached at once when an interface exists.
    static std::shared_ptr<CpiRegistrar> join(vk::ComponentRegistry* registry, Client* client);
    // Detaches the client; the last one to leave removes the registrar from the registry.
    void leave(Client* client);

    explicit CpiRegistrar(vk::ComponentRegistry* registry) : registry_(registry) {}
    ~CpiRegistrar() override;

    ruravi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    // Accepts every factory; a factory without a loaded file creates no interface and the cores keep
    // one cycle per instruction.  A later factory replaces the interface of an earlier one.
    bool registerFactory(vk::FactoryPluginInterface::Factory<CPIPluginInterface>* factory, uint32_t first,
                         uint32_t second, uint32_t third) override;
    // Reads another CPI file into the plug-in's store through the interface, which only the registrar
    // holds.  Handlers made before keep the profiles they were made with: the clients take new ones,
    // and their cores price their decoded instructions again.  False without an interface, or when
    // the plug-in reported the file's errors (the store and the handlers then stay as they were).
    bool loadCpiFile(const char* path);

private:
    void drop();

    vk::ComponentRegistry* registry_;
    std::vector<Client*> clients_;
    std::unique_ptr<CPIPluginInterface> costs_;
};

} // namespace korctmodel
