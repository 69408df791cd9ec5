/*
 * Recognises numeric replies character by character and trims the framing characters from a reply.
 * numberStep() holds the grammar of one number. matchesNumber() follows it with a single state,
 * while matchesList() embeds it once or twice in a larger automaton and tracks a set of states as
 * bits, since the end of one number and the start of the next can be ambiguous. The matchers only
 * answer yes or no; they extract no values.
 */
#include "kestrune/ReplyPatterns.h"

#include <cstdint>

namespace kestrune {
namespace {

// The number N as a deterministic automaton over states 0-9; accepting: 2, 4, 7, 9.
//  0 -sign-> 1, 0/1 -digit-> 2 (integer part), 2 -"."-> 3 -digit-> 4 (fraction),
//  2/4 -"e"-> 5 -"-"-> 6, 5/6 -digit-> 7 (exponent), 7 -"."-> 8 -digit-> 9.
constexpr int kNumStates = 10;

// Returns the next state, or -1 when c cannot continue the number. "1.5e-3" runs through 2, 3, 4,
// 5, 6 and 7 and is accepted. Digits are compared as ASCII, so digits of other scripts are
// refused.
int numberStep(int state, QChar c) {
    const ushort u = c.unicode();
    const bool digit = u >= '0' && u <= '9';
    switch (state) {
        case 0:
            if (u == '+' || u == '-') return 1;
            return digit ? 2 : -1;
        case 1:
            return digit ? 2 : -1;
        case 2:
            if (digit) return 2;
            if (u == '.') return 3;
            return u == 'e' ? 5 : -1;
        case 3:
            return digit ? 4 : -1;
        case 4:
            if (digit) return 4;
            return u == 'e' ? 5 : -1;
        case 5:
            if (u == '-') return 6;
            return digit ? 7 : -1;
        case 6:
            return digit ? 7 : -1;
        case 7:
            if (digit) return 7;
            return u == '.' ? 8 : -1;
        case 8:
            return digit ? 9 : -1;
        case 9:
            return digit ? 9 : -1;
        default:
            return -1;
    }
}

// The accepting states are those entered by a digit, so "5." and "1e-" are incomplete.
bool numberAccepts(int state) { return state == 2 || state == 4 || state == 7 || state == 9; }

using StateSet = std::uint64_t;
// The one must be 64 bits wide to match StateSet; the highest state used is 23.
constexpr StateSet bit(int s) { return StateSet{1} << s; }

// A bracketed list of items separated by optional ";". With pairs, each item is N "," N
// (matrix), else a single N (array). States: 0 before "[", [1, 11) the first number of an
// item, [11, 21) the second one (pairs only), 21 after ";", 22 after "]", 23 after the
// final line feed.
bool matchesList(const QString& text, bool pairs) {
    // State s of a number is stored at kFirst + s or kSecond + s, so each block takes ten bits.
    constexpr int kStart = 0, kFirst = 1, kSecond = 11, kSemi = 21, kEnd = 22, kEndLf = 23;
    const int itemLast = pairs ? kSecond : kFirst;  // the number that completes an item

    auto closure = [&](StateSet set) {
        // An item may follow a completed item directly or after ";".
        bool itemDone = set & bit(kSemi);
        for (int s = 0; s < kNumStates && !itemDone; ++s)
            if (numberAccepts(s) && (set & bit(itemLast + s))) itemDone = true;
        // Adds the start state of a new item beside the states already held, so both readings stay
        // open. In "[1.23.4]" the 3 may extend 1.23 or begin a new number; the second "." rules
        // out the first reading, and the text matches as 1.2 and 3.4.
        if (itemDone) set |= bit(kFirst);
        return set;
    };

    StateSet current = bit(kStart);
    for (const QChar c : text) {
        StateSet next = 0;
        const ushort u = c.unicode();
        // Every transition reads current and writes next, so one character is never consumed
        // twice. "[]" fails because the start state of a number has no step on "]".
        if ((current & bit(kStart)) && u == '[') next |= bit(kFirst);
        if ((current & bit(kEnd)) && u == '\n') next |= bit(kEndLf);
        if ((current & bit(kSemi)) && u == ']') next |= bit(kEnd);
        for (int s = 0; s < kNumStates; ++s) {
            if (current & bit(kFirst + s)) {
                const int t = numberStep(s, c);
                if (t >= 0) next |= bit(kFirst + t);
                if (numberAccepts(s)) {
                    // With pairs, a comma is the way out of the first number; ";" and "]" are
                    // accepted after the second one.
                    if (pairs && u == ',') next |= bit(kSecond);
                    if (!pairs && u == ';') next |= bit(kSemi);
                    if (!pairs && u == ']') next |= bit(kEnd);
                }
            }
            if (pairs && (current & bit(kSecond + s))) {
                const int t = numberStep(s, c);
                if (t >= 0) next |= bit(kSecond + t);
                if (numberAccepts(s)) {
                    if (u == ';') next |= bit(kSemi);
                    if (u == ']') next |= bit(kEnd);
                }
            }
        }
        current = closure(next);
        // With no state left, no further character can lead to a match.
        if (!current) return false;
    }
    // Text after "]" other than one final line feed has already emptied the set, and an empty text
    // is still at the start state.
    return current & (bit(kEnd) | bit(kEndLf));
}

bool isStripped(QChar c) {
    const ushort u = c.unicode();
    return u == '\n' || u == '[' || u == ']' || u == ';';
}

}  // namespace

bool matchesMatrix(const QString& text) { return matchesList(text, true); }

bool matchesArray(const QString& text) { return matchesList(text, false); }

bool matchesNumber(const QString& text) {
    int state = 0;
    int i = 0;
    const int n = text.size();
    for (; i < n; ++i) {
        const int t = numberStep(state, text.at(i));
        if (t < 0) break;
        state = t;
    }
    // The loop stops at the first character that does not fit, so the state describes the longest
    // prefix. For "12\n" it is accepting with one character left, which may be a line feed.
    if (!numberAccepts(state)) return false;
    if (i == n) return true;
    return i == n - 1 && text.at(i) == QLatin1Char('\n');
}

QString stripReply(const QString& text) {
    // The second loop stops at begin, so a text of nothing but stripped characters gives an empty
    // result. Separators inside stay: "[1;2]\n" becomes "1;2".
    int begin = 0;
    int end = text.size();
    while (begin < end && isStripped(text.at(begin))) ++begin;
    while (end > begin && isStripped(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

}  // namespace kestrune
