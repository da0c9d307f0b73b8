#pragma once
// The protocols of the generated port classes: the one table from which every port class, abstract
// protocol interface and protocol implementation class is made (generated_ports.h).
//
// VL_GENERATED_PROTOCOLS(P) calls P(Name, identifier) per protocol.  VLP_BEHAVIOURS_<Name>(B, C) calls
// B(C, Kind, name, Result, (Arguments), (Default)) per behaviour, in the protocol's order, where Kind
// is Slave (implemented by the port connected to, called by the port that connected), Master (the
// reverse) or Peer (any member of a connected group), and Default is one of
//   (NoDefault)                    a call that reaches no binding is reported as undefined;
//   (Nothing), (Zero)              the call does nothing and answers a zero result;
//   (Forward, sibling, extras...)  the call goes to this port's own `sibling` with the caller's
//                                  arguments followed by the extras.
// `unsigned long` is 64 bits wide and `unsigned int` 32 bits.  No type may contain a top-level comma.

#define VL_GENERATED_PROTOCOLS(P)                                                                            \
    P(Builtin__AddressablePortProtocol, "KOR::Builtin.AddressablePortProtocol")                              \
    P(PVBus, "KOR::pv.PVBus")                                                                                \
    P(PVDevice, "KOR::pv.PVDevice")                                                                          \
    P(PVTransactionMaster, "")                                                                               \
    P(PVBusSlaveControl, "")                                                                                 \
    P(PVBusMapperControl, "")                                                                                \
    P(Builtin__ControlProtocol, "KOR::Builtin.ControlProtocol")                                              \
    P(Signal, "")                                                                                            \
    P(Value, "")                                                                                             \
    P(Value_64, "")                                                                                          \
    P(ClockSignal, "")                                                                                       \
    P(TimerControl, "")                                                                                      \
    P(TimerCallback, "")                                                                                     \
    P(InstructionCount, "")                                                                                  \
    P(TrickBoxBusFilterProtocol, "")                                                                         \
    P(PASSwitchControl, "")                                                                                  \
    P(SKSwitchControl, "")                                                                                   \
    P(GicTransMpamFilterProtocol, "")                                                                        \
    P(GICv3TrickboxStimulus, "")                                                                             \
    P(PVBusCacheControl, "")                                                                                 \
    P(PVBusCacheDevice, "")

// ---- bus and memory ----

#define VLP_BEHAVIOURS_Builtin__AddressablePortProtocol(B, C)                                                \
    B(C, Slave, mapRange, ::vk::Port*, (unsigned long, unsigned long, unsigned long, unsigned long),         \
      (NoDefault))                                                                                           \
    B(C, Slave, mapDefault, ::vk::Port*, (), (NoDefault))                                                    \
    B(C, Slave, unmapRange, void, (::vk::Port*), (NoDefault))

#define VLP_BEHAVIOURS_PVBus(B, C)                                                                           \
    B(C, Slave, read, ::pv::Tx_Result, (::pv::ReadTransaction), (NoDefault))                                 \
    B(C, Slave, write, ::pv::Tx_Result, (::pv::WriteTransaction), (NoDefault))                               \
    B(C, Slave, debugRead, ::pv::Tx_Result, (::pv::ReadTransaction), (NoDefault))                            \
    B(C, Slave, debugWrite, ::pv::Tx_Result, (::pv::WriteTransaction), (NoDefault))                          \
    B(C, Master, busMapChanged, void, (unsigned long, unsigned long), (NoDefault))                           \
    B(C, Slave, discoverDownstreamChildDVMNodes, void, (::DVM::DownstreamVisitor*), (NoDefault))             \
    B(C, Master, discoverUpstreamParentDVMNodes, void, (::DVM::UpstreamVisitor*), (NoDefault))               \
    B(C, Master, aceSnoopRequest, void, (::ACE::SnoopRequest*), (NoDefault))                                 \
    B(C, Master, debugACESnoopRequest, void, (::ACE::SnoopRequest*), (NoDefault))                            \
    B(C, Slave, doReadAccess, ::pv::Tx_Result, (::pv::DownstreamRequest<::pv::AccessRead>*), (NoDefault))    \
    B(C, Slave, doWriteAccess, ::pv::Tx_Result, (::pv::DownstreamRequest<::pv::AccessWrite>*), (NoDefault))

#define VLP_BEHAVIOURS_PVDevice(B, C)                                                                        \
    B(C, Slave, read, ::pv::Tx_Result, (::pv::ReadTransaction), (NoDefault))                                 \
    B(C, Slave, write, ::pv::Tx_Result, (::pv::WriteTransaction), (NoDefault))                               \
    B(C, Slave, debugRead, ::pv::Tx_Result, (::pv::ReadTransaction), (NoDefault))                            \
    B(C, Slave, debugWrite, ::pv::Tx_Result, (::pv::WriteTransaction), (NoDefault))                          \
    B(C, Master, revokePrefetch, void, (::pv::RevokeTransaction*, ::vk::range_t<unsigned long>), (NoDefault))

#define VLP_BEHAVIOURS_PVTransactionMaster(B, C)                                                             \
    B(C, Slave, createTransactionGenerator, ::pv::TransactionGenerator*, (), (NoDefault))                    \
    B(C, Slave, createStreamingTransactionGenerator, ::pv::StreamingTransactionGenerator*, (), (NoDefault))  \
    B(C, Slave, createRandomContextTransactionGenerator, ::pv::RandomContextTransactionGenerator*, (),       \
      (NoDefault))                                                                                           \
    B(C, Slave, reset, void, (), (NoDefault))

#define VLP_BEHAVIOURS_PVBusSlaveControl(B, C)                                                               \
    B(C, Slave, setFillPattern, void, (unsigned int, unsigned int), (NoDefault))                             \
    B(C, Slave, setAccess, void, (unsigned long, unsigned long, ::pv::accessType, ::pv::accessMode),         \
      (NoDefault))                                                                                           \
    B(C, Slave, getReadStorage, const unsigned char*, (unsigned long, unsigned long*), (NoDefault))          \
    B(C, Slave, getWriteStorage, unsigned char*, (unsigned long, unsigned long*), (NoDefault))               \
    B(C, Slave, getRegionIterHandle, unsigned int, (), (NoDefault))                                          \
    B(C, Slave, getNextRegionInfo, bool, (unsigned int, ::pv::PVBusSlaveRegionInfo*), (NoDefault))           \
    B(C, Slave, closeRegionIterHandle, void, (unsigned int), (NoDefault))                                    \
    B(C, Slave, provideReadStorage, void, (unsigned long, unsigned long, const unsigned char*),              \
      (Forward, provideReadStorageEx, 0.0))                                                                  \
    B(C, Slave, provideReadStorageEx, void, (unsigned long, unsigned long, const unsigned char*, double),    \
      (NoDefault))                                                                                           \
    B(C, Slave, provideWriteStorage, void, (unsigned long, unsigned long, unsigned char*),                   \
      (Forward, provideWriteStorageEx, 0.0))                                                                 \
    B(C, Slave, provideWriteStorageEx, void, (unsigned long, unsigned long, unsigned char*, double),         \
      (NoDefault))                                                                                           \
    B(C, Slave, provideReadWriteStorage, void, (unsigned long, unsigned long, unsigned char*),               \
      (Forward, provideReadWriteStorageEx, 0.0, 0.0))                                                        \
    B(C, Slave, provideReadWriteStorageEx, void,                                                             \
      (unsigned long, unsigned long, unsigned char*, double, double), (NoDefault))                           \
    B(C, Slave, configure, void, (::pv::slave_config_t*), (NoDefault))                                       \
    B(C, Slave, reset, void, (), (NoDefault))

#define VLP_BEHAVIOURS_PVBusMapperControl(B, C)                                                              \
    B(C, Slave, remap, unsigned int, (::pv::RemapRequest&), (NoDefault))                                     \
    B(C, Master, allBusMapChanging, void, (), (NoDefault))                                                   \
    B(C, Master, sendAllBusMapChangingToUpstreamPort, void, (unsigned int), (NoDefault))                     \
    B(C, Slave, handleDownstreamDVMMessageFromUpstream, ::DVM::error_response_t,                             \
      (unsigned int, void*, ::DVM::Message*), (NoDefault))                                                   \
    B(C, Slave, handleUpstreamDVMMessageFromDownstream, ::DVM::error_response_t,                             \
      (unsigned int, void*, ::DVM::Message*), (NoDefault))                                                   \
    B(C, Master, getDVMNodesCanSendTo, bool,                                                                 \
      (std::vector<::pv::DVMNodeRecord>&, std::vector<::pv::DVMNodeRecord>&), (NoDefault))                   \
    B(C, Master, getMyArcIdentifier, void*, (), (NoDefault))                                                 \
    B(C, Master, printDVMNodes, void, (std::ostream&, const std::string&), (NoDefault))                      \
    B(C, Slave, handleSnoopRequest, void, (::ACE::SnoopRequest*, bool), (NoDefault))                         \
    B(C, Master, injectSnoopRequest, void, (::ACE::SnoopRequest*, bool), (NoDefault))                        \
    B(C, Master, reset, void, (), (NoDefault))

// ---- control, signal and timing ----

#define VLP_BEHAVIOURS_Builtin__ControlProtocol(B, C)                                                        \
    B(C, Slave, configure, void, (const ::vk::Params&), (NoDefault))                                         \
    B(C, Slave, init, void, (), (NoDefault))                                                                 \
    B(C, Slave, interconnect, void, (), (NoDefault))                                                         \
    B(C, Slave, reset, void, (int), (NoDefault))                                                             \
    B(C, Slave, loadApplicationFile, void, (const std::string&), (NoDefault))                                \
    B(C, Slave, serializeState, void, (const char*, ::cp::SerializationInterface*), (NoDefault))             \
    B(C, Slave, interrupt, void, (), (NoDefault))                                                            \
    B(C, Slave, disconnect, void, (), (NoDefault))                                                           \
    B(C, Slave, terminate, void, (), (NoDefault))                                                            \
    B(C, Slave, populateREBOMap, void, (::vk::CAInterfaceMap&, const std::string&), (NoDefault))             \
    B(C, Slave, step, void, (), (NoDefault))                                                                 \
    B(C, Slave, getProperty, std::string, (const std::string&), (NoDefault))                                 \
    B(C, Slave, bypass, std::string, (const std::string&), (NoDefault))                                      \
    B(C, Master, callSimEngine, std::string, (const std::string&), (NoDefault))                              \
    B(C, Slave, run, void, (), (NoDefault))                                                                  \
    B(C, Slave, stop, void, (), (NoDefault))                                                                 \
    B(C, Peer, idle, void, (), (NoDefault))                                                                  \
    B(C, Master, quit, void, (), (NoDefault))                                                                \
    B(C, Slave, setSimulationEngine, void, (::vk::SimulationEngine*), (NoDefault))                           \
    B(C, Master, message, void, (const std::string&, int), (NoDefault))

// State 0 asserts the line, 1 clears it.
#define VLP_BEHAVIOURS_Signal(B, C)                                                                          \
    B(C, Peer, setValue, void, (::vk::Signal::State), (Nothing))                                             \
    B(C, Peer, set, void, (), (Forward, setValue, ::vk::Signal::Set))                                        \
    B(C, Peer, clear, void, (), (Forward, setValue, ::vk::Signal::Clear))

#define VLP_BEHAVIOURS_Value(B, C) B(C, Peer, setValue, void, (unsigned int), (Nothing))

#define VLP_BEHAVIOURS_Value_64(B, C) B(C, Peer, setValue, void, (unsigned long), (Nothing))

#define VLP_BEHAVIOURS_ClockSignal(B, C)                                                                     \
    B(C, Peer, setClock, void, (::vk::v1_scheduler::FrequencySource*), (NoDefault))                          \
    B(C, Peer, getClock, ::vk::v1_scheduler::FrequencySource*, (), (NoDefault))                              \
    B(C, Peer, rateInHz, double, (), (NoDefault))                                                            \
    B(C, Peer, currentTicks, unsigned long, (), (NoDefault))

#define VLP_BEHAVIOURS_TimerControl(B, C)                                                                    \
    B(C, Slave, cancel, void, (), (NoDefault))                                                               \
    B(C, Slave, set, void, (unsigned int), (NoDefault))                                                      \
    B(C, Slave, isSet, bool, (), (NoDefault))                                                                \
    B(C, Slave, remaining, unsigned int, (), (NoDefault))

// The result is the next interval in clock cycles.
#define VLP_BEHAVIOURS_TimerCallback(B, C) B(C, Peer, signal, unsigned int, (), (NoDefault))

// Implemented by the component that connects to the port; called by the port's holder.
#define VLP_BEHAVIOURS_InstructionCount(B, C)                                                                \
    B(C, Master, getValue, unsigned long, (), (NoDefault))                                                   \
    B(C, Master, getRunState, unsigned int, (), (NoDefault))

// ---- platform-specific ----

#define VLP_BEHAVIOURS_TrickBoxBusFilterProtocol(B, C)                                                       \
    B(C, Slave, checkRead, bool, (::pv::ReadTransaction), (NoDefault))                                       \
    B(C, Slave, checkWrite, bool, (::pv::WriteTransaction), (NoDefault))                                     \
    B(C, Slave, checkRead_DataPostTransaction, void, (::pv::ReadTransaction), (Nothing))                     \
    B(C, Slave, checkWrite_DataPreTransaction, void, (::pv::WriteTransaction), (Nothing))                    \
    B(C, Slave, checkGetDeviceAccess, bool, (::pv::Transaction), (NoDefault))                                \
    B(C, Slave, watchedBytes, void, (::pv::Transaction, bool, ::pv::AddressRange*), (Nothing))               \
    B(C, Master, clearRegion, void, (unsigned long, unsigned long), (NoDefault))                             \
    B(C, Slave, lastAbort, ::pv::Tx_Result, (::pv::Transaction), (NoDefault))                                \
    B(C, Slave, getASDv2_64BYTE_ATOMIC_CTRL, unsigned long, (), (Zero))

// One route per physical address space: secure, non-secure, root, realm.
#define VLP_BEHAVIOURS_PASSwitchControl(B, C)                                                                \
    B(C, Slave, routeAccessesForRmeWorlds, void,                                                             \
      (::pv::PASSwitch_RouteOption, ::pv::PASSwitch_RouteOption, ::pv::PASSwitch_RouteOption,                \
       ::pv::PASSwitch_RouteOption),                                                                         \
      (NoDefault))

#define VLP_BEHAVIOURS_SKSwitchControl(B, C)                                                                 \
    B(C, Slave, routeAccesses, void, (::SKSwitch_InputFilter, ::SKSwitch_RouteOption), (NoDefault))

#define VLP_BEHAVIOURS_GicTransMpamFilterProtocol(B, C)                                                      \
    B(C, Slave, violatesMPAM, bool, (const ::pv::Transaction&, bool), (NoDefault))                           \
    B(C, Slave, mayKeepRoute, bool, (const ::pv::Transaction&, bool), (Zero))                                \
    B(C, Master, revokeKeptRoutes, void, (), (Nothing))

#define VLP_BEHAVIOURS_GICv3TrickboxStimulus(B, C)                                                           \
    B(C, Slave, setREI, void, (int, bool), (NoDefault))                                                      \
    B(C, Slave, getREI, bool, (int), (NoDefault))                                                            \
    B(C, Slave, setSEI, void, (int, bool), (NoDefault))                                                      \
    B(C, Slave, getSEI, bool, (int), (NoDefault))                                                            \
    B(C, Slave, setSPI, bool, (int, unsigned int), (NoDefault))                                              \
    B(C, Slave, getSPI, unsigned int, (int), (NoDefault))                                                    \
    B(C, Slave, setPPI, void, (unsigned int, unsigned int), (NoDefault))                                     \
    B(C, Slave, getPPI, unsigned int, (unsigned int), (NoDefault))                                           \
    B(C, Slave, setPPIConfig, void, (unsigned int, unsigned int), (NoDefault))                               \
    B(C, Slave, getPPIConfig, unsigned int, (unsigned int), (NoDefault))                                     \
    B(C, Slave, setControl, void, (unsigned int), (NoDefault))                                               \
    B(C, Slave, getControl, unsigned int, (), (NoDefault))

#define VLP_BEHAVIOURS_PVBusCacheControl(B, C)                                                               \
    B(C, Slave, createTransactionGenerator, ::pv::TransactionGenerator*, (unsigned int), (NoDefault))        \
    B(C, Slave, revokeRoutingDecisions, void, (), (NoDefault))                                               \
    B(C, Slave, passThroughRead, ::pv::Tx_Result, (unsigned int, ::pv::ReadTransaction), (NoDefault))        \
    B(C, Slave, passThroughWrite, ::pv::Tx_Result, (unsigned int, ::pv::WriteTransaction), (NoDefault))      \
    B(C, Slave, readFromLine, ::pv::Tx_Result, (::pv::ReadTransaction, unsigned int), (NoDefault))           \
    B(C, Slave, writeToLine, ::pv::Tx_Result, (::pv::WriteTransaction, unsigned int), (NoDefault))           \
    B(C, Slave, writeToLineAndPassThrough, ::pv::Tx_Result,                                                  \
      (::pv::WriteTransaction, unsigned int, unsigned int), (NoDefault))                                     \
    B(C, Slave, invalidateLineHit, void, (unsigned int, ::pv::CacheRevocation), (NoDefault))                 \
    B(C, Slave, getLineContentsForWrite, char*, (unsigned int), (NoDefault))                                 \
    B(C, Slave, getLineContentsForRead, const char*, (unsigned int), (NoDefault))                            \
    B(C, Slave, setTimingAnnotationConfig, void, (::pv::PVBusCacheTAConfig), (NoDefault))

#define VLP_BEHAVIOURS_PVBusCacheDevice(B, C)                                                                \
    B(C, Slave, cacheRead, ::pv::Tx_Result, (unsigned int, ::pv::ReadTransaction), (NoDefault))              \
    B(C, Slave, cacheWrite, ::pv::Tx_Result, (unsigned int, ::pv::WriteTransaction), (NoDefault))            \
    B(C, Slave, routeTransaction, ::pv::CacheRoutingDecision, (unsigned int, ::pv::Transaction), (NoDefault))
