// The protocol's error codes and error exceptions.
#include "debug/tolvi/tolvi_errors.h"
#include "debug/tolvi/tolvi_text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace tolvi::r0main;

TEST(TolviErrors, EveryNamedCodeMapsToItsNameAndBack) {
    size_t count = 0;
    const TolviErrorCodeName* table = errorCodeTable(&count);
    ASSERT_EQ(count, 103u);
    std::set<std::string> names;
    std::set<int32_t> codes;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_STREQ(errorCodeToString(table[i].code), table[i].name);
        EXPECT_EQ(errorCodeToText(table[i].code), table[i].name);
        names.insert(table[i].name);
        codes.insert(table[i].code);
    }
    EXPECT_EQ(names.size(), 103u);
    EXPECT_EQ(codes.size(), 103u);
    // The public range has no gaps from 0xE100 to 0xE159, then 0xE160 alone.
    for (int32_t c = 0xE100; c <= 0xE159; ++c)
        EXPECT_EQ(codes.count(c), 1u) << std::hex << c;
    for (int32_t c = 0xE15A; c <= 0xE15F; ++c)
        EXPECT_EQ(codes.count(c), 0u) << std::hex << c;
    EXPECT_STREQ(errorCodeToString(E_timeout), "E_timeout");
    EXPECT_EQ(int32_t(E_timeout), 0xE131);
    EXPECT_EQ(int32_t(E_error_saving_checkpoint), 0xE151);
    EXPECT_EQ(int32_t(E_error_restoring_checkpoint), 0xE152);
    EXPECT_EQ(int32_t(E_syntax_error), 0xE159);
    EXPECT_EQ(int32_t(E_internal_max), 0x1FFFFFFF);
    EXPECT_STREQ(errorCodeToString(0xE15A), "(unknown error code)");
}

TEST(TolviErrors, CodeTexts) {
    struct Row {
        int32_t code;
        const char* text;
    } rows[] = {{0, "E_ok"},
                {0xE160, "E_help_message"},
                {0xE15A, "(unknown error code 0xe15a)"},
                {0xE15F, "(unknown error code 0xe15f)"},
                {-176, "E_u64json_encoding_error"},
                {-179, "(unknown error code -0x00b3)"},
                {2, "(unknown error code 0x0002)"},
                {0xEF01, "(unknown error code 0xef01)"},
                {0x10000001, "(unknown error code 0x10000001)"},
                {INT32_MIN, "(unknown error code -0x80000000)"}};
    for (const Row& r : rows)
        EXPECT_EQ(errorCodeToText(r.code), r.text) << r.code;
}

TEST(TolviErrors, WhatAndFullMessageOfEachClass) {
    EXPECT_STREQ(TolviErrorException(0xE131).what(), "TolviErrorException(errorCode=E_timeout)");
    EXPECT_EQ(TolviErrorException(0xE131).getFullMessage(), "E_timeout");

    TolviErrorTypeMismatch mismatch("Expected object.");
    EXPECT_STREQ(mismatch.what(),
                 "TolviErrorTypeMismatch(errorCode=E_type_mismatch, message=Expected object.)");
    EXPECT_EQ(mismatch.getFullMessage(), "E_type_mismatch: Expected object.");

    TolviErrorUnknownMember unknown(TolviPackedString("rscId"));
    EXPECT_EQ(unknown.getFullMessage(), "E_unknown_member: Unknown object member. (data={name:\"rscId\"})");
    EXPECT_EQ(unknown.getData(), "{name:\"rscId\"}");
    EXPECT_EQ(unknown.getErrorCode(), E_unknown_member);

    TolviErrorTypeMismatch withMember("Cannot convert value to bool.", "instId");
    EXPECT_EQ(withMember.getData(), "{name:\"instId\"}");
    EXPECT_EQ(TolviErrorUnknownMember(TolviPackedString("a.name.of.23.characters")).getData(),
              "{name:\"a.name.of.23.characters\"}");
    EXPECT_EQ(memberNameData("q\"x"), "{name:\"q\\\"x\"}");

    struct Row {
        const TolviErrorException& e;
        const char* className;
        int32_t code;
    } rows[] = {
        {TolviErrorExceptionCString(E_timeout, "late"), "TolviErrorExceptionCString", E_timeout},
        {TolviErrorExceptionString(E_io_error, "m", "d"), "TolviErrorExceptionString", E_io_error},
        {TolviErrorU64JsonEncodingError("Out of data."), "TolviErrorU64JsonEncodingError",
         E_u64json_encoding_error},
        {TolviErrorTypeMismatch("x"), "TolviErrorTypeMismatch", E_type_mismatch},
        {TolviInternalError("y"), "TolviInternalError", E_internal_error},
        {TolviErrorUnknownMember(std::string("z")), "TolviErrorUnknownMember", E_unknown_member},
        {TolviErrorJsonParseError("p"), "TolviErrorJsonParseError", E_json_parse_error},
        {TolviErrorExceptionRequest(E_timeout, "m", "", {}, "a", "b"), "TolviErrorExceptionRequest",
         E_timeout},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(r.e.getClassName(), r.className);
        EXPECT_EQ(r.e.getErrorCode(), r.code);
    }
    TolviErrorExceptionCString cstr(E_timeout, "late");
    EXPECT_EQ(cstr.getMessage(), "late");
    cstr.setMessage("ignored");
    EXPECT_EQ(cstr.getMessage(), "late");
    EXPECT_EQ(cstr.getData(), "");

    TolviErrorExceptionString all(E_io_error, "disk", "{n:1}");
    EXPECT_STREQ(all.what(), "TolviErrorExceptionString(errorCode=E_io_error, message=disk, data={n:1})");
    TolviErrorExceptionRequest req(E_timeout, "no answer", "{name:\"x\"}", {}, "a", "b");
    EXPECT_STREQ(req.what(), "TolviErrorExceptionRequest(errorCode=E_timeout, message=no answer, "
                             "data={name:\"x\"}, call=(no message))");
    EXPECT_EQ(req.getFullMessage(), "E_timeout: no answer (data={name:\"x\"}) (call=(no message))");
}

TEST(TolviErrors, WhatIsBuiltOnceAndCopiesStartAfresh) {
    TolviErrorExceptionString e(E_io_error, "first", "");
    const char* one = e.what();
    e.setMessage("second");
    const char* two = e.what();
    EXPECT_EQ(one, two);
    EXPECT_STREQ(two, "TolviErrorExceptionString(errorCode=E_io_error, message=first)");
    EXPECT_EQ(e.getFullMessage(), "E_io_error: second");

    TolviErrorExceptionString copy(e);
    EXPECT_STREQ(copy.what(), "TolviErrorExceptionString(errorCode=E_io_error, message=second)");
    EXPECT_NE(copy.what(), e.what());

    // A caught mismatch decorated with its member and thrown again as a copy.
    try {
        try {
            throw TolviErrorTypeMismatch("Value is not a string.");
        } catch (TolviErrorTypeMismatch& inner) {
            inner.setMemberNameData(TolviPackedString("instName"));
            throw TolviErrorTypeMismatch(inner);
        }
    } catch (const TolviErrorException& outer) {
        EXPECT_STREQ(outer.what(),
                     "TolviErrorTypeMismatch(errorCode=E_type_mismatch, message=Value is not a string., "
                     "data={name:\"instName\"})");
    }
    EXPECT_THROW(tolvi::impl::stringprintf("%ls", L"\xD800\xDFFF"), TolviInternalError);
}

} // namespace
