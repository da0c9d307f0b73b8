/* A protocol plug-in for the tests, in plain C as plug-ins of other makers are.  The test hands it,
 * before plugin_load, the registration request to send (prepared in the protocol's encoding, with a
 * placeholder word where the channel id goes) and optionally one more message to send from within
 * the entry point.  The plug-in keeps the last message its channel received and the table it was
 * given, for the test to look at.  It refuses every request with the answer code the test set,
 * unless the test queued answers: each request then takes the next one, its request id filled in. */
#include "debug/tolvi/global/tolvi_plugin_abi.h"

#include <stdint.h>
#include <string.h>

#define MAX_WORDS 256
#define MAX_ANSWERS 8

static uint64_t registration[MAX_WORDS];
static uint64_t registrationWords;
static uint64_t extra[MAX_WORDS];
static uint64_t extraWords;
static uint64_t placeholder;
static uint64_t lastMessage[MAX_WORDS];
static uint64_t messagesReceived;
static uint64_t channelId = ~(uint64_t)0;
#define NO_EXTRA_RESULT 0x7FFFFFFF
static int64_t extraResult = NO_EXTRA_RESULT;
static int32_t answerCode;
static const TolviCFunctions* table;
static uint64_t answers[MAX_ANSWERS][MAX_WORDS];
static uint64_t answersQueued;
static uint64_t answersSent;

static int32_t onMessage(void* userData, const uint64_t* message) {
    uint64_t words = message[0] & 0xFFFFFFFFu;
    (void)userData;
    if (words > MAX_WORDS) words = MAX_WORDS;
    memcpy(lastMessage, message, words * sizeof(uint64_t));
    ++messagesReceived;
    /* A request (kind 0xE0 in the top byte) with an answer left: the response names the request id
     * in its first word after the header and the id's upper half, the caller, in the next. */
    if ((message[0] >> 56) == 0xE0 && answersSent < answersQueued) {
        uint64_t* answer = answers[answersSent++];
        answer[1] = message[1];
        answer[2] = message[1] >> 32;
        table->handleMessage(table->context, answer);
        return 0;
    }
    return answerCode;
}

static void copyWords(uint64_t* to, uint64_t* count, const uint64_t* from, uint64_t n) {
    if (!from) n = 0;
    if (n > MAX_WORDS) n = MAX_WORDS;
    if (n) memcpy(to, from, n * sizeof(uint64_t));
    *count = n;
}

void testPluginPrepare(const uint64_t* reg, uint64_t regWords, uint64_t channelPlaceholder,
                       const uint64_t* more, uint64_t moreWords) {
    copyWords(registration, &registrationWords, reg, regWords);
    copyWords(extra, &extraWords, more, moreWords);
    placeholder = channelPlaceholder;
    messagesReceived = 0;
    /* The library stays loaded between cases of one process: each starts with no answers left over. */
    answersQueued = 0;
    answersSent = 0;
    answerCode = 0;
    extraResult = NO_EXTRA_RESULT;
}

/* One response (header, request id, caller, error code, result) for the next request to answer. */
void testPluginQueueAnswer(const uint64_t* response, uint64_t words) {
    uint64_t ignored;
    if (answersQueued < MAX_ANSWERS) copyWords(answers[answersQueued++], &ignored, response, words);
}

void testPluginSetAnswerCode(int32_t code) {
    answerCode = code;
}

const TolviCFunctions* testPluginTable(void) {
    return table;
}
uint64_t testPluginChannel(void) {
    return channelId;
}
uint64_t testPluginMessagesReceived(void) {
    return messagesReceived;
}
const uint64_t* testPluginLastMessage(void) {
    return lastMessage;
}
int64_t testPluginExtraResult(void) {
    return extraResult;
}

/* Sends one prepared message with the placeholder word replaced by the channel id. */
static int64_t sendPrepared(const uint64_t* words, uint64_t count) {
    uint64_t message[MAX_WORDS];
    uint64_t i;
    for (i = 0; i < count; ++i)
        message[i] = words[i] == placeholder ? channelId : words[i];
    return table->handleMessage(table->context, message);
}

int32_t tolviInitPlugin(TolviCFunctions* functions) {
    TolviCChannelInfo info;
    table = functions;
    info.reserved = 0;
    info.callback = onMessage;
    info.userData = 0;
    if (functions->registerChannel(functions->context, &info, &channelId) != 0) return 1;
    if (registrationWords) sendPrepared(registration, registrationWords);
    if (extraWords) extraResult = sendPrepared(extra, extraWords);
    return 0;
}
