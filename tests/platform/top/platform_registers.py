#!/usr/bin/env python3
"""Writes platform_registers.tsv: the debug registers of the platform and its children, group by
group in listing order, from the platform's documented register tables (written apart from the
code).

    python3 platform_registers.py               # the table on standard output
    python3 platform_registers.py FILE          # the table into FILE
    python3 platform_registers.py --check FILE  # exit 1 unless FILE holds the table
"""

import sys

HEADER = """\
# The debug registers of the platform and its children as their components describe them, group by
# group in order: instance (relative to the platform, "" the platform itself), group, register,
# bits, access (RO, RW, WO), description.  A row with only an instance and "-"
# says the instance has no register groups at all.
# Written by platform_registers.py: change that and run it, never this file.
# instance\tgroup\tregister\tbits\taccess\tdescription
"""

# The register every generated component carries: a text register with a read function only.
ETFR_REGISTER = ("ETFR", 0, "RO", "Extended Target Features")
ETFR = ("ExtendedTargetFeatureRegisterGroup", [ETFR_REGISTER])

# The RAM device: three debug registers, read and written through the debug interface.
RAM_DEVICE = [
    ("Default", [("COPY_SRC", 64, "RW", "Copy memory region - src addr"),
                 ("COPY_DEST", 64, "RW", "Copy memory region - dest addr"),
                 ("COPY_COUNT", 32, "RW", "Copy count and trigger")]),
    ETFR,
]

# The level-2 cache controller: its register page in table order, each 32 bits, read and written
# through its register functions.  (name, description); "%u" rows repeat for ways 0 to 7.
L2CC = [
    ("CacheID", "r0 Cache ID"), ("CacheType", "r0 Cache Type"),
    ("Ctrl", "r1 Control"), ("AuxCtrl", "r1 Auxiliary Control"),
    ("TagLatencyCtrl", "r1 Tag RAM Latency Control"), ("DataLatencyCtrl", "r1 Data RAM Latency Control"),
    ("EventCounterCtrl", "r2 Event Counter Control"),
    ("EventCounter1Cfg", "r2 Event Counter1 Configuration"), ("EventCounter0Cfg", "r2 Event Counter0 Configuration"),
    ("EventCounter1", "r2 Event Counter1 Value"), ("EventCounter0", "r2 Event Counter0 Value"),
    ("InterruptMask", "r2 Interrupt Mask"), ("MaskedInterruptStatus", "r2 Masked Interrupt Status"),
    ("RawInterruptStatus", "r2 Raw Interrupt Status"), ("InterruptClear", "r2 Interrupt Clear"),
    ("CacheSync", "r7 Cache Sync"), ("InvalidateByPA", "r7 Invalidate Line By PA"),
    ("InvalidateByWay", "r7 Invalidate By Way"), ("CleanByPA", "r7 Clean Line By PA"),
    ("CleanByIdxWay", "r7 Clean Line By Index/Way"), ("CleanByWay", "r7 Clean By Way"),
    ("CleanInvalByPA", "r7 Clean and Invalidate Line By PA"),
    ("CleanInvalByIdxWay", "r7 Clean and Invalidate Line By Index/Way"),
    ("CleanInvalByWay", "r7 Clean and Invalidate By Way"),
    ("DataLockdown%u", "r9 Data Lockdown %u By Way"), ("InstructionLockdown%u", "r9 Instruction Lockdown %u By Way"),
    ("LockdownByLineEnable", "r9 Lockdown by Line Enable"), ("UnlockAll", "r9 Unlock All Lines by Way"),
    ("AFilterStart", "r12 Address Filtering Start"), ("AFilterEnd", "r12 Address Filtering End"),
    ("DebugControl", "r15 Debug Control Register"), ("PrefetchOffset", "r15 Prefetch Offset Register"),
]

# The level-2 cache controller's parameters, in its parameter table's order, each a register of the
# extended-features group after ETFR, read and written through the parameter callbacks: (name, bool,
# description); a bool is one bit, the others the controller's 32-bit fields.
L2CC_PARAMETERS = [
    ("cache-state_modelled", True, "Specifies whether real cache state is modelled (vs. register model)"),
    ("ASSOCIATIVITY", False, "Associativity for Auxiliary Control Register"),
    ("CACHEID", False, "Cache controller cache ID"),
    ("REGFILEBASE", False, "Base address for accessing configuration registers"),
    ("WAYSIZE", False, "Size of ways for Auxiliary Control Register"),
    ("CFGBIGEND", False, "Big-endian mode for accessing configuration registers out of reset"),
    ("LOCKDOWN_BY_MASTER", False, "Lockdown by master - value is reflected in CacheType register Bit 26, but the "
                                  "feature is not switched off when the parameter is 0"),
    ("LOCKDOWN_BY_LINE", False, "Lockdown by line - value is reflected in CacheType register Bit 25, but the "
                                "feature is not switched off when the parameter is 0"),
    ("delay_cache_miss", False, "Cost to handle a cache miss"),
    ("delay_cache_hit", False, "Cost to handle a cache hit"),
    ("delay_cache_perbeat", False, "Cost to handle one beat of cache data movement"),
]

# The exclusive monitor: per monitor (8 on the platform) a group of five read-only registers.
MONITORS = 8
MONITOR = [("GLOBAL_MONITOR_MASTER_ID", 64, "Global monitor master id"),
           ("GLOBAL_MONITOR_STATE", 1, "Global monitor state"),
           ("GLOBAL_MONITOR_ADDRESS", 64, "Global monitor address"),
           ("GLOBAL_MONITOR_SECURE_STATE", 1, "Global monitor Secure state"),
           ("GLOBAL_MONITOR_EXTENT", 11, "Global monitor extent in bytes")]

# The counter module's two frames, 32-bit registers; debug writes of the control frame go through
# the bus-write procedure, the read frame and the identification registers are read-only.
COUNTER_IDS = [("CounterID%d" % i, "Counter ID registers %d" % i) for i in range(12)]
COUNTER = [
    ("CNTControlBase", [("CNTCR", "RW", "Counter Control Register"),
                        ("CNTCV_LO", "RW", "Count Value register, lower 32 bits"),
                        ("CNTCV_HI", "RW", "Count Value register, higher 32 bits"),
                        ("CNTSCR", "RW", "Counter Scale Register"),
                        ("CNTID", "RO", "Counter Identification Register"),
                        ("CNTFID0", "RW", "Counter Frequency ID")]
     + [(name, "RO", text) for name, text in COUNTER_IDS]),
    ("CNTReadBase", [("CNTCV_LO", "RO", "Count Value register, lower 32 bits"),
                     ("CNTCV_HI", "RO", "Count Value register, higher 32 bits")]
     + [(name, "RO", text) for name, text in COUNTER_IDS]),
]


def l2cc_registers():
    for name, text in L2CC:
        if "%u" in name:
            for way in range(8):
                yield (name % way, 32, "RW", text % way)
        else:
            yield (name, 32, "RW", text)


# Instances in listing order with their groups; None: no register groups at all.
def instances():
    yield "", [ETFR]
    for name in ["trickbox", "elfloader", "atomic_op_filter", "busfilter", "trickbox_switch", "filter_switch",
                 "gic_trans_mpam_filter"] + ["core_timer_OrGate_cpu_%d" % i for i in range(8)]:
        yield name, [ETFR]
    for i in range(4):
        yield "sdram%d" % i, RAM_DEVICE
    yield "l2cc", [("Default", list(l2cc_registers())),
                   (ETFR[0], [ETFR_REGISTER] + [(name, 1 if flag else 32, "RW", text)
                                                for name, flag, text in L2CC_PARAMETERS])]
    yield "exclusive_monitor", [("GLOBAL_MONITOR_%d" % i, [(name, bits, "RO", text) for name, bits, text in MONITOR])
                                for i in range(MONITORS)]
    yield "globalcounter", [(group, [(name, 32, access, text) for name, access, text in rows])
                            for group, rows in COUNTER]
    for name in ["mpe", "trickbox.clockdivider"] + ["sdram%d_metadata" % i for i in range(4)] + ["divider",
                                                                                               "dapmemlogger"]:
        yield name, None


def table():
    lines = [HEADER]
    for instance, groups in instances():
        if groups is None:
            lines.append("%s\t-\n" % instance)
            continue
        for group, registers in groups:
            for name, bits, access, text in registers:
                lines.append("%s\t%s\t%s\t%d\t%s\t%s\n" % (instance, group, name, bits, access, text))
    return "".join(lines)


def main():
    text = table()
    if len(sys.argv) > 2 and sys.argv[1] == "--check":
        with open(sys.argv[2], encoding="utf-8") as stream:
            if stream.read() == text:
                return 0
        print("%s is not what platform_registers.py writes: run it" % sys.argv[2])
        return 1
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", encoding="utf-8") as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
