// The connection specification: the server's reading of it, row by row, and the number and
// boolean forms against glibc's strtoull, strtol and strtod (through Python's ctypes).
#include "debug/tolvi/transport/tolvi_connection_parameters.h"

#include "debug/tolvi/tolvi_errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace tolvi::impl;
using namespace tolvi::r0main;

// One message serves both for no connection type and for two at once: the empty text and
// "tcpserver,socketfd=3" both end in it. The names match with their case, so "TCPSERVER" counts as
// no type.
const char* const kExactlyOne =
    "Exactly one out of \"tcpserver\", \"socketfd\" and \"help\" must be specified. "
    "Specify \"help\" to get a list of all supported connection types.";

// The rows fix the order of the checks as well as the values. "verbose=x" alone gives the uint
// error and not the one about the missing type, so verbose is read before the types are counted.
// "socketfd=3,help" gives the help text, so help wins over that count. Unread names are refused
// with tcpserver ("prot") but pass with socketfd ("socketfd=3,port=1").
TEST(TolviConnectionParameters, ServerSpecificationRows) {
    struct Row {
        const char* text;
        int32_t code; // 0: accepted
        // The bare message. For unread names it lists them in byte order, capitals first:
        // "zz,Ab=1,prot=7" gives "Ab, prot, zz".
        const char* message;
        // The defaults from here on let a row that expects an error stop after its message.
        TolviTcpServerSpec::Mode mode = TolviTcpServerSpec::TcpServer;
        // Without an endport the range ends at port + 63, and both ends must fit in 16 bits: 65472
        // gives 65535 and passes, 65500 would give 65563 and is refused. The suffix k multiplies
        // by 1024, so "8k" is 8192, and a lone "k" counts as 0, which gives 0 to 63.
        uint16_t port = 0, endPort = 0;
        bool allowRemote = false;
        // A name without "=" has the value 1 here: "socketfd,verbose=3" means descriptor 1, and
        // "tcpserver,verbose" means level 1.
        uint64_t socketFd = 0, verbose = 0;
    } rows[] = {
        {"tcpserver", 0, "", TolviTcpServerSpec::TcpServer, 7100, 7163, false, 0, 0},
        {"tcpserver,allowRemote", 0, "", TolviTcpServerSpec::TcpServer, 7100, 7163, true, 0, 0},
        {"tcpserver,allowRemote=no", 0, "", TolviTcpServerSpec::TcpServer, 7100, 7163, false, 0, 0},
        {"tcpserver,allowRemote=maybe", E_syntax_error,
         "Parse error in bool value 'maybe' of parameter 'allowRemote'"},
        {"tcpserver,port=0x2000", 0, "", TolviTcpServerSpec::TcpServer, 8192, 8255, false, 0, 0},
        {"tcpserver,port=8k", 0, "", TolviTcpServerSpec::TcpServer, 8192, 8255, false, 0, 0},
        {"tcpserver,port=65500", E_data_size_error, "port out of range [0..65535]"},
        {"tcpserver,port=65472", 0, "", TolviTcpServerSpec::TcpServer, 65472, 65535, false, 0, 0},
        {"tcpserver,allowRemote=off", E_syntax_error,
         "Parse error in bool value 'off' of parameter 'allowRemote'"},
        {"tcpserver,port=7000,endport=-1", E_data_size_error, "port out of range [0..65535]"},
        {"tcpserver,prot=7000", E_not_connected, "Error in connection parameters: Unused parameter(s): prot"},
        {"tcpserver,zz,Ab=1,prot=7", E_not_connected,
         "Error in connection parameters: Unused parameter(s): Ab, prot, zz"},
        {" tcpserver , port = 7000 ,", 0, "", TolviTcpServerSpec::TcpServer, 7000, 7063, false, 0, 0},
        {"tcpserver,port=7000,port=7200", 0, "", TolviTcpServerSpec::TcpServer, 7200, 7263, false, 0, 0},
        {"tcpserver,=5", E_syntax_error,
         "Parameter name in parameter assignment must not be empy (got '=5')"},
        {"tcpserver, \t=5", E_syntax_error,
         "Parameter name in parameter assignment must not be empy (got ' \t=5')"},
        {"tcpserver,socketfd=3", E_not_connected, kExactlyOne},
        {"", E_not_connected, kExactlyOne},
        {",,", E_not_connected, kExactlyOne},
        {"TCPSERVER", E_not_connected, kExactlyOne},
        {"socketfd=3,help", E_help_message, kTolviConnectionHelpText},
        {"help", E_help_message, kTolviConnectionHelpText},
        {"verbose=x,tcpserver", E_syntax_error, "Parse error in uint value 'x' of parameter 'verbose'"},
        {"verbose=x", E_syntax_error, "Parse error in uint value 'x' of parameter 'verbose'"},
        {"socketfd=3,port=1", 0, "", TolviTcpServerSpec::SocketFd, 0, 0, false, 3, 0},
        {"socketfd,verbose=3", 0, "", TolviTcpServerSpec::SocketFd, 0, 0, false, 1, 3},
        {"tcpserver,verbose", 0, "", TolviTcpServerSpec::TcpServer, 7100, 7163, false, 0, 1},
        {"tcpserver,port=", E_syntax_error, "Parse error in uint value '' of parameter 'port'"},
        {"tcpserver,port=k", 0, "", TolviTcpServerSpec::TcpServer, 0, 63, false, 0, 0},
        {"tcpserver,port=7k7", E_syntax_error, "Parse error in uint value '7k7' of parameter 'port'"},
        {"tcpserver,allowRemote= \tDisabled ", 0, "", TolviTcpServerSpec::TcpServer, 7100, 7163, false, 0, 0},
    };
    for (const Row& r : rows) {
        // Names the row in each failure below, since all rows share the same checks.
        SCOPED_TRACE(r.text);
        try {
            const TolviTcpServerSpec s = readTcpServerSpec(r.text);
            // Reached only if the text was accepted, so a row that expects an error fails here.
            // ASSERT leaves the whole test, and the rows after it are then not run.
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(s.mode, r.mode);
            EXPECT_EQ(s.verbose, r.verbose);
            // Only the fields of the mode in use are compared; the zero ports in the socketfd rows
            // are fillers that nothing checks.
            if (s.mode == TolviTcpServerSpec::TcpServer) {
                EXPECT_EQ(s.port, r.port);
                EXPECT_EQ(s.endPort, r.endPort);
                EXPECT_EQ(s.allowRemote, r.allowRemote);
            } else {
                EXPECT_EQ(s.socketFd, r.socketFd);
            }
        } catch (const TolviErrorExceptionString& e) {
            // A row with code 0 that throws fails here too, and the full message then tells why it
            // was refused.
            EXPECT_EQ(e.getErrorCode(), r.code) << e.getFullMessage();
            EXPECT_EQ(e.getMessage(), r.message);
            EXPECT_EQ(e.getData(), "");
        }
    }
}

TEST(TolviConnectionParameters, HelpTextIsExact) {
    // The std::string makes EXPECT_EQ compare the characters; with two plain C strings it would
    // compare addresses. The defaults named in the text, 7100 and PORT + 63, are the ones the
    // first specification row expects, so a change of either must be made in both places.
    EXPECT_EQ(
        std::string(kTolviConnectionHelpText),
        "Supported connection types:\ntcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]\n  Start TCP "
        "server on "
        "the first free port in the range [PORT..ENDPORT]. Default for PORT is 7100. Default for ENDPORT is "
        "PORT + "
        "63. Only local connections are allowed, unless allowRemote is specified.\n\nsocketfd=FD\n  Use "
        "socket file "
        "descriptor FD as an established UNIX domain socket connection.\n\nGeneral parameters:\n  verbose=N: "
        "Increase verbose level of TolviTcpServer to level N (0..3).\n");
}

TEST(TolviConnectionParameters, UnreadNamesAndReplacedValues) {
    TolviConnectionParameters p;
    // Set before parse, which stores it in values for a name without "=", here b.
    p.defaultValue = "dflt";
    // Covers five cases in one text: a bare name, blanks around a value, a second "=" that stays
    // in the value (only the first one splits), an empty piece that is skipped, and a repeated
    // name whose last value wins.
    p.parse("b;a= 1 ;c=x=y;;a=2", ';');
    EXPECT_EQ(p.values.at("a"), "2");
    EXPECT_EQ(p.values.at("b"), "dflt");
    EXPECT_EQ(p.values.at("c"), "x=y");
    // Looking into values directly does not count as reading, so all three names are still unread,
    // and a is listed once although it was given twice.
    EXPECT_EQ(p.leftoverParametersMessage(), "Unused parameter(s): a, b, c");
    // Asking with isGiven counts as reading: b is gone from the next leftover message although no
    // getter touched it.
    EXPECT_TRUE(p.isGiven("b"));
    EXPECT_FALSE(p.isGiven("B"));
    EXPECT_EQ(p.getUint("a", 5), 2u);
    // A name that was not given yields the default and does not turn up among the leftovers.
    EXPECT_EQ(p.getUint("missing", 5), 5u);
    EXPECT_EQ(p.leftoverParametersMessage(), "Unused parameter(s): c");
    // The name is marked as read even though its value is refused, so the message after this is
    // empty.
    EXPECT_THROW(p.getBool("c", "0"), TolviErrorExceptionString);
    EXPECT_EQ(p.leftoverParametersMessage(), "");
    // The default of getBool is a text that goes through the same reading as a given value, so
    // "enabled" comes out as true.
    EXPECT_TRUE(p.getBool("gone", "enabled"));
}

// Two lowercase digits for each byte, high half first, so "1\0" becomes "3100". In hex, forms with
// blanks, control characters or a NUL fit on one line each and reach the Python side unchanged.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a plain char may be negative from 0x80 up and would index before the start
    // of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every value form through getUint and getBool, compared with glibc's conversions.  One deliberate
// difference: a NaN text reads as false here (C's NaN != 0 would make it true).
TEST(TolviConnectionParameters, ValueFormsAgreeWithGlibc) {
    // Many forms sit at an edge: 18446744073709551615 is the largest 64-bit value and the next
    // form is one past it, while 9223372036854775808 and -9223372036854775809 lie just outside the
    // signed range. The form with a NUL is built with its length, as a plain literal would end at
    // the NUL.
    const std::vector<std::string> forms = {"0",
                                            "17",
                                            "-17",
                                            "0x1f",
                                            "0X1F",
                                            "017",
                                            "09",
                                            "-0x10",
                                            "+5",
                                            "1e3",
                                            "1.5",
                                            ".5",
                                            "0x1p4",
                                            "nan",
                                            "NaN",
                                            "-inf",
                                            "INF",
                                            "1e400",
                                            "0.0",
                                            "-0",
                                            "12ab",
                                            "0x",
                                            "-",
                                            "1e",
                                            "  42",
                                            "42  ",
                                            "4294967296",
                                            "18446744073709551615",
                                            "18446744073709551616",
                                            "-9223372036854775809",
                                            "9223372036854775808",
                                            "infinity",
                                            "0x1.8p1",
                                            "k",
                                            "M",
                                            "E",
                                            "kk",
                                            "1k",
                                            "1K",
                                            "3E",
                                            "32E",
                                            "0x10M",
                                            "-1k",
                                            "1kB",
                                            "1 k",
                                            " k",
                                            "-k",
                                            "010G",
                                            "YES",
                                            " Off ",
                                            "Enabled",
                                            "disabled",
                                            "t",
                                            "F",
                                            "y",
                                            "N",
                                            "true1",
                                            "on",
                                            "1.",
                                            "0e0",
                                            "0x0",
                                            "00",
                                            std::string("1\0", 2),
                                            "\v7\v",
                                            "\f1"};
    std::string input;
    for (const std::string& f : forms)
        input += toHex(f) + "\n";
    vltest::TempDir dir;
    const std::string file = dir.write("forms", input);
    // One run of the script converts all forms, one per input line, and the answers come back in
    // the same order.
    const vltest::CommandResult r = vltest::runCommand(
        vltest::python() + " " +
        vltest::shellQuote(vltest::sourceDir() + "/tests/debug/tolvi/transport/transport_peer.py") +
        " spec < " + vltest::shellQuote(file));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> lines = vltest::splitLines(r.output);
    // Answers are matched to forms by index alone, so a missing or extra line must stop the test
    // before lines[i] is used.
    ASSERT_EQ(lines.size(), forms.size()) << r.output;
    for (size_t i = 0; i < forms.size(); ++i) {
        const std::string& f = forms[i];
        SCOPED_TRACE("'" + f + "'");
        // An answer is the uint result, a space and the bool result, with ERR in place of a value
        // that is refused.
        const std::string wantUint = lines[i].substr(0, lines[i].find(' '));
        std::string wantBool = lines[i].substr(lines[i].find(' ') + 1);
        TolviConnectionParameters p;
        // The parse makes v a given name; its value is then replaced directly, because parse
        // strips blanks and "  42" or " k" would lose the very thing they test.
        p.parse(std::string("v=") + "0", ',');
        p.values["v"] = f; // unparsed: the value exactly as given
        try {
            const uint64_t v = p.getUint("v", 0);
            // Compared as decimal text. strtoull negates within the unsigned type, so it turns
            // "-17" into 18446744073709551599.
            EXPECT_EQ(wantUint, std::to_string(v));
        } catch (const TolviErrorExceptionString& e) {
            // Catches a refusal that glibc does not share; the opposite case, a value where ERR is
            // wanted, fails at the comparison above.
            EXPECT_EQ(wantUint, "ERR");
            EXPECT_EQ(e.getErrorCode(), E_syntax_error);
            EXPECT_EQ(e.getMessage(), "Parse error in uint value '" + f + "' of parameter 'v'");
        }
        const std::string lower = [&] {
            std::string t;
            // The cast is needed because tolower is undefined for negative values other than EOF.
            for (char c : f)
                t += char(std::tolower((unsigned char)c));
            return t;
        }();
        // Only a wanted "1" is changed, so a NaN form that is refused keeps its ERR.
        if (lower.find("nan") != std::string::npos && wantBool == "1") wantBool = "0";
        // A try of its own, so that a form refused as a number, such as "disabled", is still
        // checked as a bool.
        try {
            EXPECT_EQ(wantBool, p.getBool("v", "0") ? "1" : "0");
        } catch (const TolviErrorExceptionString& e) {
            EXPECT_EQ(wantBool, "ERR");
            EXPECT_EQ(e.getMessage(), "Parse error in bool value '" + f + "' of parameter 'v'");
        }
    }
}

} // namespace
