#!/usr/bin/env python3
"""The request and response bodies of every call the remote REBO server answers, as data, and a
codec for them, written from the protocol's call and record layouts (not from our C++).

A body is what follows the call id of a request, or the response header of a response.  Values are
little-endian; "long" is the native long (4 bytes at version 0x20000, else 8); a flag is one byte;
"bounded" texts take at most N-1 characters and a NUL (N = 64 below 0x70000, 1024 from it);
"capped" texts at most 1023 characters and a NUL; "counted" texts a 32-bit count (characters + 1),
the characters and a NUL.

Where the call layouts and the handlers disagree, the handlers are followed:
- call 125 (ZUPI_GET_NUMBER_OF_INSTRUCTIONS) answers the number at every version and the status
  only from version 0x70000;
- call 164 (REBOSimulation_GetTargetInfos) carries its target records at every version: they are not
  parameter records;
- call 165 (REBOSimulation_Release) has no reply.

Usage: rebo_layouts.py check    round-trips the request and response of every call at every version
                                and refuses every truncated body; prints the call ids, then a summary
       rebo_layouts.py decode   reads lines "ID VERSION REQUEST RESPONSE [NAME=VALUE ...]" (version and
                                bodies in hexadecimal, "-" for an empty body; the values are context
                                the layouts read, such as lineLength) and answers each with "ok" when
                                both bodies decode whole, else with "FAILED" and the reason
"""
import struct
import sys

VERSIONS = [0x20000, 0x30000, 0x30001, 0x50000, 0x60000, 0x70000, 0x70001, 0x70002]


class Truncated(Exception):
    pass


def after20(v, d=None):
    return v > 0x20000


def from6(v, d=None):
    return v >= 0x60000


def from7(v, d=None):
    return v >= 0x70000


def limit(v):
    return 1024 if v >= 0x70000 else 64


# ---- Layout language ----------------------------------------------------------------------------
# A layout is a list of fields.  A field is (name, kind) or (name, kind, sample): kind is one of
#   "u8" "u16" "u32" "u64" "long" "flag" "status" "bounded" "capped" "counted" "cstr"
#   ("count", ...)        a 32-bit count, sampled as 2
#   ("bytes", f)          f(version, values, context) raw bytes
#   ("list", count, kind) count items (count: the name of an earlier field)
#   ("rec", name)         a record of RECORDS
#   ("limited", f)        a text bounded by f(version, values, context) bytes
#   ("terminated", rec)   records up to and including one whose "parameterID" is 0xFFFFFFFF
# and a conditional group is ("?", predicate(version, values), [fields]).

def cond(pred, fields):
    return ("?", pred, fields)


ADDR = [("space", "u32"), ("addr", "long")]
ADDR_COMPLETE = [("overlay", "u32"), ("location", ("rec", "addr"))]
FORMAL = [("conditionOperator", "u32"), ("comparisonValue", "long"), ("threadID", "u32"),
          ("ignoreCount", "u32"), cond(from7, [("bitwidth", "u32")])]

RECORDS = {
    "addr": ADDR,
    "addrComplete": ADDR_COMPLETE,
    "bptRequest": [
        cond(lambda v, d: v < 0x60000, [
            ("overlay", "u32"), ("space", "u32"), ("addr", "long"), ("enabled", "u32"),
            ("conditions", ("bytes", lambda v, d, c: 256)),
            cond(after20, [("type", "u32"), ("regNumber", "u32"), ("temporary", "u32")])]),
        cond(from6, [
            ("address", ("rec", "addrComplete")), ("sizeOfAddressRange", "long"), ("enabled", "u32"),
            ("conditions", ("bytes", lambda v, d, c: 1024)), ("useFormalCondition", "flag")] + FORMAL + [
            ("type", "u32"), ("regNumber", "u32"), ("temporary", "u32"), ("triggerType", "u8"),
            ("continueExecution", "u32")]),
    ],
    "bptDescription": [("bptNumber", "u32"), ("request", ("rec", "bptRequest"))],
    "targetFeatures": [
        ("targetName", "bounded"), ("targetVersion", "bounded"), ("nrBreakpointsAvailable", "u32"),
        ("fOverlaySupportAvailable", "flag"), ("fProfilingAvailable", "flag"),
        cond(lambda v, d: v in (0x20000, 0x30000), [("filler", ("bytes", lambda v, d, c: 32), b"\xff" * 32)]),
        ("nrResetLevels", "u32"), ("nrExecModes", "u32"), ("nrExceptions", "u32"), ("nrMemSpaces", "u32"),
        ("nrRegisterGroups", "u32"), ("nrPipeStages", "u32"), ("nPCRegNum", "u32"),
        cond(from6, [("handledBreakpoints", "u16"), ("nrOfHWThreads", "u32")]),
        cond(from7, [("extValid", "flag"), ("extRegNum", "u32"), ("canonicalRegisterDescription", "capped"),
                     ("canonicalMemoryDescription", "capped"), ("multipleInstructions", "flag")]),
    ],
    "targetInfo": [
        ("id", "u32"), ("targetName", "bounded"), ("instanceName", "bounded"), ("version", "capped"),
        ("description", "capped"), ("componentType", "bounded"), ("numberOfParameters", "u32"),
        ("executesSoftware", "flag"), ("isHardwareModel", "u32"), ("systemName", "bounded"), ("systemID", "u32"),
        ("systemDescription", "capped"), cond(from7, [("canRunInBackground", "flag")]),
    ],
    "execMode": [("number", "u32"), ("name", "bounded")],
    "resetLevel": [("number", "u32"), ("name", "bounded")],
    "exception": [("number", "u32"), ("name", "bounded"), ("vectorSpace", "u32"), ("vectorAddr", "long")],
    "pipeStage": [
        cond(lambda v, d: v < 0x60000, [("name", "bounded"), ("value", "u32")]),
        cond(from6, [("id", "u32"), ("name", "bounded"), ("value", "u32"), ("contentInfoRegisterId", "u32")]),
    ],
    "pipeStageField": [cond(from6, [("pipeStageId", "u32"), ("registerId", "u32")])],
    "memSpace": [
        ("name", "bounded"), ("description", "bounded"), ("id", "u32"), ("bitsPerMau", "u32"),
        ("maxAddress", "long"), ("nrMemBlocks", "u32"), ("isProgramMemory", "u32"),
        cond(after20, [("minAddress", "u64"), ("isVirtualMemory", "u32"),
                       cond(lambda v, d: v <= 0x30000, [("isCache", "u8")]),
                       cond(lambda v, d: v > 0x30000, [("isCache", "u32")])]),
        cond(from6, [("endianness", "u8"), ("invariance", "u8")]),
        cond(from7, [("dwarfId", "u32"), ("canonicalId", "u32")]),
    ],
    "memBlock": [
        ("name", "bounded"), ("description", "capped"), ("id", "u16"), ("parentID", "u16"), ("start", "long"),
        ("end", "long"), ("cycles", "u32"), ("readWrite", "u32"),
        cond(from6, [("multiples", ("bytes", lambda v, d, c: 128)), ("endianness", "u8"), ("invariance", "u8")]),
    ],
    "cacheInfo": [cond(after20, [("lineSize", "u16"), ("tagBits", "u16"), ("associativity", "u16"),
                                 ("writeThrough", "flag")])],
    "regGroup": [("groupID", "u32"), ("first", "capped"), ("numRegs", "u32"),
                 cond(after20, [("second", "nbytes"), ("flag", "flag")])],
    "regInfo": [
        ("name", "bounded"), ("description", "capped"), ("regNumber", "u32"), ("bitsWide", "u32"),
        ("sideEffects", "u32"), ("detailsType", "u32", 1),
        cond(lambda v, d: d["detailsType"] == 1, [("detailsCount", "u32")]),
        cond(after20, [("display", "u32", 5),
                       cond(lambda v, d: d["display"] == 5, [("symbols", ("count",)),
                                                            ("symbolTexts", ("list", "symbols", "cstr"))]),
                       cond(lambda v, d: d["display"] == 4, [("fpFormat", "bounded")])]),
        cond(from6, [("lsbOffset", "u32"), ("dwarfIndex", "u32"), ("isProfiled", "flag"),
                     ("isPipeStageField", "flag"), ("threadID", "u32"), ("attribute", "u32")]),
        cond(from7, [("canonicalRegisterNumber", "u32")]),
    ],
    "reg": [("regNumber", "u32"), ("bytes", ("bytes", lambda v, d, c: 16)), cond(from6, [("offset128", "u16")]),
            cond(after20, [("isUndefined", "flag")]), cond(from6, [("attribute", "u32")])],
    "parameterInfo": [cond(from6, [
        ("id", "u32"), ("name", "bounded"), ("dataType", "u32"), ("description", "capped"), ("isRunTime", "u32"),
        ("minValue", "long"), ("maxValue", "long"), ("defaultValue", "long"), ("defaultString", "capped")])],
    "parameterValue": [cond(from6, [("parameterID", "u32"), ("dataType", "u32"), ("intValue", "long"),
                                    ("stringValue", "capped")])],
    "setupEntry": [("a", "u32"), ("b", "u32"), ("c", "u32"), ("d", "long"), ("e", "long")],
    "traceEntry": [("kind", "u32", 1), cond(lambda v, d: d["kind"] == 0, [("value", "u32"), ("address", "long")]),
                   cond(lambda v, d: d["kind"] == 1, [("value", "u32")])],
    "regAccess": [cond(from6, [("a", "u32"), ("b", "long"), ("c", "long")])],
    "memAccess": [cond(from6, [("a", "u64"), ("b", "long"), ("c", "long")])],
    "instructionResult": [cond(from6, [("id", "u32"), ("text1", "capped"), ("text2", "capped"), ("value", "long")])],
    "modeName": [("id", "u32"), ("name", "counted")],
    "disassembly": [("location", ("rec", "addr")), ("opcode", "counted"), ("text", "counted")],
}

ST = ("status", "status")
SD = [("start", "u32"), ("desired", "u32")]


def n_of(item):
    """n, then n items."""
    return [("n", ("count",)), ("items", ("list", "n", item))]


def listed(rec):
    return n_of(("rec", rec))


NOTHING = []
CALLS = [
    # id, name, request body, response body (None: no response)
    (0, "ZUPI_XFACE_ADDREF", NOTHING, [("value", "u16"), ST]),
    (1, "ZUPI_XFACE_RELEASE", [("value", "u16")], [("value", "u16"), ST]),
    (2, "ZUPI_XFACE_GETFEATURES", NOTHING, [("features", ("rec", "targetFeatures")), ST]),
    (3, "ZUPI_XFACE_GETERROR", [("maxLength", "u32", 40)],
     [("length", "u32", 40), ("message", ("limited", lambda v, d, c: d["length"])), ST]),
    (4, "ZUPI_XFACE_ADDCALLBACK", [("enable", ("bytes", lambda v, d, c: 14 if v == 0x20000 else 16))], [ST]),
    (5, "ZUPI_XFACE_REMOVECALLBACK", NOTHING, [ST]),
    (6, "ZUPI_XFACE_BYPASS", [("commandLength", "u32", 40), ("command", ("limited", lambda v, d, c: d["commandLength"])),
                              ("maxResponse", "u32", 5)],
     [("response", ("bytes", lambda v, d, c: c["maxResponse"])), ST]),
    (7, "ZUPI_BPT_GETLIST", SD, listed("bptDescription") + [ST]),
    (8, "ZUPI_BPT_SET", [("request", ("rec", "bptRequest"))], [("id", "u32"), ST]),
    (9, "ZUPI_BPT_CLEAR", [("id", "u32")], [ST]),
    (10, "ZUPI_BPT_CONFIGURE", [("id", "u32"), ("configuration", "u32")], [ST]),
    (138, "REBO_BPT_READ", [("id", "u32")], [("request", ("rec", "bptRequest")), ST]),
    (11, "ZUPI_EXEC_GETMODES", SD, listed("execMode") + [ST]),
    (12, "ZUPI_EXEC_GETRESETLEVELS", SD, listed("resetLevel") + [ST]),
    (13, "ZUPI_EXEC_SETMODE", [("mode", "u32")], [ST]),
    (14, "ZUPI_EXEC_GETMODE", NOTHING, [("mode", "u32"), ST]),
    (15, "ZUPI_EXEC_SINGLESTEP", [("count", "u32"), ("cycles", "u8"), ("over", "u8")], [ST]),
    (16, "ZUPI_EXEC_RESET", [("level", "u32")], [ST]),
    (17, "ZUPI_EXEC_CONTINUE", NOTHING, [ST]),
    (18, "ZUPI_EXEC_STOP", NOTHING, [ST]),
    (19, "ZUPI_EXEC_GETEXCEPTIONS", SD, listed("exception") + [ST]),
    (20, "ZUPI_EXEC_ASSERTEXCEPTION", [("exception", "u32"), ("action", "u32")], [ST]),
    (21, "ZUPI_EXEC_GETPIPESTAGES", SD, listed("pipeStage") + [ST]),
    (110, "ZUPI_EXEC_GET_PIPE_STAGE_FIELDS", SD, listed("pipeStageField") + [ST]),
    (113, "ZUPI_EXEC_GET_INSTRUCTION_COUNT", NOTHING, [("count", "long"), ST]),
    (114, "ZUPI_EXEC_GET_CYCLE_COUNT", [("system", "flag")], [("count", "long"), ST]),
    (115, "ZUPI_GET_PC", NOTHING, [("pc", "long")]),
    (116, "ZUPI_GET_PC2", NOTHING, [("valid", "flag"), ("pc", "long")]),
    (142, "REBO_GET_COMMITED_PCS", SD, n_of("long") + [ST]),
    (22, "ZUPI_MEM_GETSPACES", SD, listed("memSpace") + [ST]),
    (23, "ZUPI_MEM_GETBLOCKS", [("space", "u32")] + SD, listed("memBlock") + [ST]),
    (24, "ZUPI_MEM_WRITE", [("address", ("rec", "addrComplete")), ("units", "u32", 3), ("unitSize", "u32", 2),
                            ("data", ("bytes", lambda v, d, c: d["units"] * d["unitSize"])),
                            cond(from6, [("sideEffects", "u8")]),
                            cond(lambda v, d: v < 0x60000, [("sideEffects", "u32")])],
     [("written", "u32"), ST]),
    (25, "ZUPI_MEM_READ", [("address", ("rec", "addrComplete")), ("units", "u32", 3), ("unitSize", "u32", 2),
                           cond(from6, [("sideEffects", "u8")]),
                           cond(lambda v, d: v < 0x60000, [("sideEffects", "u32")])],
     [("read", "u32", 2), ("data", ("bytes", lambda v, d, c: d["read"] * c["unitSize"])), ST]),
    (26, "ZUPI_MEM_GETOVERLAYS", SD, n_of("u32") + [ST]),
    (117, "ZUPI_VIRTUAL_TO_PHYSICAL", [("address", ("rec", "addrComplete"))], [("address", ("rec", "addrComplete"))]),
    (118, "ZUPI_PHYSICAL_TO_VIRTUAL", [("address", ("rec", "addrComplete"))], [("address", ("rec", "addrComplete"))]),
    (27, "ZUPI_REG_GETGROUPS", SD, [("n", ("count",)), ST, ("items", ("list", "n", ("rec", "regGroup")))]),
    (28, "ZUPI_REG_GETMAP", [("group", "u32")] + SD, [("n", ("count",)), ST, ("items", ("list", "n", ("rec", "regInfo")))]),
    (29, "ZUPI_REG_GETCOMPOUND", [("register", "u32")] + SD, n_of("u32") + [ST]),
    (30, "ZUPI_REG_WRITE", listed("reg") + [("sideEffects", "u32")], [("written", "u32"), ST]),
    (31, "ZUPI_REG_READ", listed("reg") + [("sideEffects", "u8")], listed("reg") + [ST]),
    (98, "ZUPI_CACHE_GETINFO", [("space", "u32")], [("geometry", ("rec", "cacheInfo")), ST]),
    (99, "ZUPI_CACHE_READ", [("location", ("rec", "addr")), ("lines", "u32"), ("sideEffects", "u32")],
     [("n", ("count",)), ("data", ("bytes", lambda v, d, c: d["n"] * c["lineLength"])),
      ("states", ("bytes", lambda v, d, c: d["n"] * 3)), ST]),
    (100, "ZUPI_CACHE_WRITE", [("location", ("rec", "addr")), ("lines", ("count",)),
                               ("data", ("bytes", lambda v, d, c: d["lines"] * c["lineLength"])),
                               ("states", ("bytes", lambda v, d, c: d["lines"] * 3)), ("sideEffects", "u32")],
     [("written", "u32"), ST]),
    (102, "ZUPI_GET_PARAMETERS", SD, listed("parameterInfo") + [ST]),
    (103, "ZUPI_SET_PARAMETERS", listed("parameterValue"), [("one", "u8", 1), ST]),
    (143, "REBO_GET_PARAMETER_INFO", [("name", "counted")], [("info", ("rec", "parameterInfo")), ST]),
    (144, "REBO_GET_PARAMETER_VALUES",
     [("n", ("count",)), cond(lambda v, d: v > 0x70001, [("wanted", ("list", "n", ("rec", "wantedValue")))])],
     listed("parameterValue") + [ST]),
    (145, "REBO_GET_TARGET_INFO", NOTHING, [("info", ("rec", "targetInfo")), ST]),
    (111, "ZUPI_EXEC_SET_APPLICATION", [("length", "u32", 40), ("file", ("limited", lambda v, d, c: d["length"]))], [ST]),
    (112, "ZUPI_EXEC_SET_APPLICATION_PARAMETERS",
     [("length", "u32", 40), ("parameters", ("limited", lambda v, d, c: d["length"]))], [ST]),
    (139, "REBO_EXEC_GET_LOADED_APPLICATIONS", SD + [("fileWidth", "u32", 6), ("parameterWidth", "u32", 4)],
     [("n", ("count",)), ("files", ("bytes", lambda v, d, c: d["n"] * c["fileWidth"])),
      ("parameters", ("bytes", lambda v, d, c: d["n"] * c["parameterWidth"])), ST]),
    (140, "REBO_EXEC_LOAD_APPLICATION", [("file", "counted"), ("loadData", "flag"), ("verbose", "flag"),
                                         ("parameters", "counted")], [ST]),
    (141, "REBO_EXEC_UNLOAD_APPLICATION", [("file", "counted")], [ST]),
    (104, "ZUPI_SEMI_HOSTING_GET_INPUT_CHANNELS", [("a", "u32"), ("b", "u32")], [("zero", "u32"), ST]),
    (105, "ZUPI_SEMI_HOSTING_SEND_INPUT", [("channel", "u32")] + n_of("u32"), [ST]),
    (106, "ZUPI_CONSOLE_GET_CHANNELS", [("a", "u32"), ("b", "u32")], [("zero", "u32"), ST]),
    (107, "ZUPI_CONSOLE_NOTIFY_INPUT", [("value", "u32")], [ST]),
    (108, "ZUPI_EXEC_TO", [("a", "long"), ("b", "long")], [ST]),
    (109, "ZUPI_EXEC_WHILE", [("a", "long"), ("b", "long")], [ST]),
    (32, "ZUPI_PROFILE_SETUP", [("kind", "u32")] + listed("setupEntry"), [ST]),
    (33, "ZUPI_PROFILE_CONTROL", [("control", "u32")], [ST]),
    (34, "ZUPI_PROFILE_TRACECONTROL", [("a", "u32"), ("b", "u32"), ("c", "u32")], [ST]),
    (35, "ZUPI_PROFILE_GETEXECUTION", [("value", "u32"), ("desired", "u32")], [("kind", "u32")] + n_of("u64") + [ST]),
    (36, "ZUPI_PROFILE_GETMEMORY", [("value", "u32"), ("desired", "u32")], [("kind", "u32")] + n_of("u64") + [ST]),
    (37, "ZUPI_PROFILE_GETTRACE", [("value", "u32"), ("desired", "u32")], listed("traceEntry") + [ST]),
    (119, "ZUPI_PROFILE_GET_REG_ACCESSES", [("value", "u32")] + listed("regAccess"), listed("regAccess") + [ST]),
    (120, "ZUPI_PROFILE_SET_REG_ACCESSES", [("value", "u32")] + listed("regAccess"), [("n", "u32"), ST]),
    (121, "ZUPI_PROFILE_GET_MEM_ACCESSES", [("address", ("rec", "addrComplete")), ("desired", "u32")],
     listed("memAccess") + [ST]),
    (122, "ZUPI_PROFILE_SET_MEM_ACCESSES", [("address", ("rec", "addrComplete"))] + listed("memAccess"),
     [("n", "u32"), ST]),
    (123, "ZUPI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY", [("address", "long"), ("desired", "u32")], n_of("long") + [ST]),
    (124, "ZUPI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY", [("address", "long")] + n_of("long"), [("n", "u32"), ST]),
    (125, "ZUPI_GET_NUMBER_OF_INSTRUCTIONS", NOTHING, [("number", "u32"), cond(from7, [ST])]),
    (126, "ZUPI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY", [("desired", "u32")], listed("instructionResult") + [ST]),
    (127, "ZUPI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY",
     [("n", ("count",)), cond(lambda v, d: v > 0x60000, [("ids", ("list", "n", "u32"))])], n_of("long") + [ST]),
    (128, "ZUPI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY",
     [("n", ("count",)), cond(lambda v, d: v > 0x60000, [("items", ("list", "n", ("rec", "idFrequency")))]),
      cond(lambda v, d: v <= 0x60000, [("items", ("list", "n", "long"))])], [("n", "u32"), ST]),
    (146, "REBO_REBORegisterProfileResourceAccess", [("resource", "counted"), cond(from6, [("value", "u32")])], [ST]),
    (147, "REBOUnregisterProfileResourceAccess", [("resource", "counted")], [ST]),
    (148, "REBOProfileRegisterCallBack", NOTHING, [ST]),
    (149, "REBOProfileUnregisterCallBack", NOTHING, [ST]),
    (129, "ZUPI_GET_DISASSEMBLER", NOTHING, [("one", "u8", 1), ST]),
    (152, "REBODISASM_GetType", NOTHING, [cond(from7, [("type", "u32")])]),
    (153, "REBODISASM_GetModeCount", NOTHING, [("count", "u32")]),
    (154, "REBODISASM_GetModeNames", NOTHING, listed("modeName")),
    (155, "REBODISASM_GetCurrentMode", NOTHING, [("mode", "u32")]),
    (156, "REBODISASM_GetSourceReferenceForAddress", [("location", ("rec", "addr"))],
     [("location", ("rec", "addr")), ("file", "counted"), ("line", "u32"), cond(from7, [ST])]),
    (157, "REBODISASM_GetAddressForSourceReference", [("file", "counted"), ("line", "u32")],
     [("location", ("rec", "addr")), cond(from7, [ST])]),
    (158, "REBODISASM_GetDisassembly", [("location", ("rec", "addr")), ("a", "u32"), ("b", "u32")],
     listed("disassembly") + [("next", ("rec", "addr")), cond(from7, [ST])]),
    (159, "REBODISASM_GetInstructionType", [("location", ("rec", "addr"))],
     [cond(from7, [("type", "u32"), ST])]),
    (161, "REBO_SHUTDOWN", [("shutdown", "u32")], None),
    (163, "REBOBroker_SelectSimulation", [("simulation", "u32"), ("errorHandle", "long"), ("simHandle", "long"),
                                          ("f1", "u8"), ("f2", "u8"), ("f3", "u8")], [("handle", "long")]),
    (164, "REBOSimulation_GetTargetInfos", [("handle", "long")] + SD, [ST] + listed("targetInfo")),
    (165, "REBOSimulation_Release", [("handle", "long"), ("shutdown", "flag")], None),
    (170, "REBOSimulationFactory_GetParameterInfos", [("factory", "long")] + SD, [ST] + listed("parameterInfo")),
    (171, "REBOSimulationFactory_Instantiate",
     [("factory", "long"), ("parameters", ("terminated", "parameterValue")), ("errorHandle", "long"),
      ("simHandle", "long"), ("f1", "u8"), ("f2", "u8"), ("f3", "u8")], [("handle", "long")]),
]

RECORDS["wantedValue"] = [("parameterID", "u32"), cond(from6, [("dataType", "u32")])]
RECORDS["idFrequency"] = [("id", "u32"), ("frequency", "long")]

INT_WIDTHS = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "flag": 1, "status": 4}
TERMINATOR = 0xFFFFFFFF


# ---- Codec --------------------------------------------------------------------------------------

def text_within(s, n):
    keep = s.encode()[: max(n - 1, 0)]
    return keep + b"\0" if n >= 1 else b""


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if n < 0 or self.at + n > len(self.data):
            raise Truncated("%d bytes wanted at %d of %d" % (n, self.at, len(self.data)))
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def text(self, n, skip_one):
        """Up to and including a NUL within n bytes; n bytes (and one more with skip_one) without."""
        window = self.data[self.at:self.at + n]
        nul = window.find(b"\0")
        if nul >= 0:
            return self.take(nul + 1)[:-1].decode("latin-1")
        s = self.take(n).decode("latin-1")
        if skip_one:
            self.take(1)
        return s


def width(kind, v):
    if kind == "long":
        return 4 if v == 0x20000 else 8
    if isinstance(kind, tuple) and kind[0] == "count":
        return 4
    return INT_WIDTHS.get(kind)


def encode(fields, values, v, ctx):
    out = b""
    for f in fields:
        if f[0] == "?":
            if f[1](v, values):
                out += encode(f[2], values, v, ctx)
            continue
        out += encode_kind(f[1], values[f[0]], values, v, ctx)
    return out


def encode_kind(kind, x, values, v, ctx):
    w = width(kind, v)
    if w:
        return (x & ((1 << (8 * w)) - 1)).to_bytes(w, "little")
    if kind == "bounded":
        return text_within(x, limit(v))
    if kind == "capped":
        return text_within(x, 1024)
    if kind == "nbytes":
        b = x.encode()
        return b[:limit(v)] if len(b) >= limit(v) else b + b"\0"
    if kind == "cstr":
        return x.encode() + b"\0"
    if kind == "counted":
        return struct.pack("<I", len(x) + 1) + x.encode() + b"\0"
    tag = kind[0]
    if tag == "bytes":
        assert len(x) == kind[1](v, values, ctx)
        return x
    if tag == "limited":
        return text_within(x, kind[1](v, values, ctx))
    if tag == "rec":
        return encode(RECORDS[kind[1]], x, v, ctx)
    if tag == "list":
        assert len(x) == values[kind[1]]
        return b"".join(encode_kind(kind[2], item, values, v, ctx) for item in x)
    if tag == "terminated":
        if v < 0x60000:
            return b""
        return b"".join(encode(RECORDS[kind[1]], item, v, ctx) for item in x)
    raise ValueError(kind)


def decode(fields, r, v, ctx, values=None):
    values = {} if values is None else values
    for f in fields:
        if f[0] == "?":
            if f[1](v, values):
                decode(f[2], r, v, ctx, values)
            continue
        values[f[0]] = decode_kind(f[1], r, values, v, ctx)
    return values


def decode_kind(kind, r, values, v, ctx):
    w = width(kind, v)
    if w:
        return int.from_bytes(r.take(w), "little")
    if kind == "bounded":
        return r.text(limit(v), True)
    if kind == "capped":
        return r.text(1024, True)
    if kind == "nbytes":
        return r.text(limit(v), False)
    if kind == "cstr":
        nul = r.data.find(b"\0", r.at)
        if nul < 0:
            raise Truncated("text without its NUL at %d" % r.at)
        return r.take(nul + 1 - r.at)[:-1].decode("latin-1")
    if kind == "counted":
        n = int.from_bytes(r.take(4), "little")
        return r.take(n).split(b"\0")[0].decode("latin-1")
    tag = kind[0]
    if tag == "bytes":
        return r.take(kind[1](v, values, ctx))
    if tag == "limited":
        return r.text(kind[1](v, values, ctx), False)
    if tag == "rec":
        return decode(RECORDS[kind[1]], r, v, ctx)
    if tag == "list":
        return [decode_kind(kind[2], r, values, v, ctx) for _ in range(values[kind[1]])]
    if tag == "terminated":
        items = []
        while v >= 0x60000:
            items.append(decode(RECORDS[kind[1]], r, v, ctx))
            if items[-1]["parameterID"] == TERMINATOR:
                break
        return items
    raise ValueError(kind)


def encode_body(call_id, which, values, version, ctx=None):
    return encode(layout_of(call_id, which), values, version, ctx or {})


def decode_body(call_id, which, data, version, ctx=None):
    """The values of a whole body; Truncated when it ends early, ValueError when bytes are left."""
    r = Reader(data)
    values = decode(layout_of(call_id, which), r, version, ctx or {})
    if r.at != len(data):
        raise ValueError("%d bytes left over" % (len(data) - r.at))
    return values


def layout_of(call_id, which):
    for row in CALLS:
        if row[0] == call_id:
            return row[2] if which == "request" else row[3]
    raise KeyError(call_id)


# ---- Samples and the self-check -----------------------------------------------------------------

def sample(fields, v, ctx, counter, values=None):
    values = {} if values is None else values
    for f in fields:
        if f[0] == "?":
            if f[1](v, values):
                sample(f[2], v, ctx, counter, values)
            continue
        name, kind = f[0], f[1]
        values[name] = f[2] if len(f) > 2 else sample_kind(kind, values, v, ctx, counter)
    return values


def sample_kind(kind, values, v, ctx, counter):
    counter[0] += 1
    k = counter[0]
    if isinstance(kind, tuple) and kind[0] == "count":
        return 2
    w = width(kind, v)
    if w:
        return (k * 0x9E3779B1) & ((1 << (8 * w)) - 1) if kind != "flag" else k & 1
    if kind in ("bounded", "capped", "cstr", "counted"):
        return "text%d" % k
    if kind == "nbytes":
        return "n" * limit(v)  # exactly N characters: no NUL
    tag = kind[0]
    if tag == "bytes":
        n = kind[1](v, values, ctx)
        return bytes((k + i) & 0xFF for i in range(n))
    if tag == "limited":
        return "x" * (kind[1](v, values, ctx) - 1)
    if tag == "rec":
        return sample(RECORDS[kind[1]], v, ctx, counter)
    if tag == "list":
        return [sample_kind(kind[2], values, v, ctx, counter) for _ in range(values[kind[1]])]
    if tag == "terminated":
        if v < 0x60000:
            return []
        items = [sample(RECORDS[kind[1]], v, ctx, counter) for _ in range(2)]
        items[-1]["parameterID"] = TERMINATOR
        return items
    raise ValueError(kind)


def check():
    failures, passed = [], 0
    for call_id, name, request, response in CALLS:
        for v in VERSIONS:
            ctx = {"lineLength": 8}
            req = sample(request, v, ctx, [call_id])
            bodies = [("request", req, ctx)]
            if response is not None:
                ctx2 = dict(ctx)
                ctx2.update(req)
                bodies.append(("response", sample(response, v, ctx2, [call_id + 1000]), ctx2))
            for which, values, c in bodies:
                where = "%s %s 0x%x" % (name, which, v)
                try:
                    data = encode_body(call_id, which, values, v, c)
                    back = decode_body(call_id, which, data, v, c)
                    if encode_body(call_id, which, back, v, c) != data or back != values:
                        raise ValueError("does not decode back")
                    for cut in range(len(data)):
                        try:
                            decode_body(call_id, which, data[:cut], v, c)
                        except Truncated:
                            continue
                        raise ValueError("a body cut to %d bytes was accepted" % cut)
                    passed += 1
                except Exception as e:  # reported, not raised: every failure is listed
                    failures.append("%s: %s" % (where, e))
    print("ids " + ",".join(str(row[0]) for row in sorted(CALLS)))
    for f in failures:
        print("FAILED " + f)
    print("%d passed, %d failed" % (passed, len(failures)))
    return not failures


def decode_line(words):
    call_id, version = int(words[0]), int(words[1], 16)
    bodies = [b"" if w == "-" else bytes.fromhex(w) for w in words[2:4]]
    ctx = {k: int(v) for k, v in (w.split("=", 1) for w in words[4:])}
    request = decode_body(call_id, "request", bodies[0], version, ctx)
    ctx.update(request)
    decode_body(call_id, "response", bodies[1], version, ctx)
    return "ok"


def decode_lines():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            answer = decode_line(words)
        except Exception as e:  # the caller reads the failure as the answer
            answer = "FAILED %s: %s" % (type(e).__name__, e)
        print(answer, flush=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["check"]:
        sys.exit(0 if check() else 1)
    if sys.argv[1:] == ["decode"]:
        decode_lines()
        sys.exit(0)
    sys.stderr.write(__doc__)
    sys.exit(2)
