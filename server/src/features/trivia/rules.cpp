/*
 * Holds the built-in questions and does the text work of the game, with no database, clock or
 * socket involved. Answers start as one ";"-separated string, from the bank or from a CSV cell,
 * and split_answers turns both into the same kind of list. A guess and an answer are compared only
 * after both pass normalise_answer, so the stored text keeps the spelling that players are shown.
 * An uploaded file goes through parse_batch: checks on the whole file, then csv_rows, then a check
 * of each row, where a bad row is named and the good ones are kept.
 */
#include "features/trivia/rules.h"

#include <algorithm>

#include "common/text.h"

namespace zc::trivia {
namespace {

// Plain C strings let the whole table be constexpr; bank() turns a matching row into a Question.
// An empty hint makes hint_of build one from the first answer, so the first answer should be the
// one worth showing.
struct Entry {
    const char* category;
    const char* question;
    const char* answers;  // ";"-separated
    const char* hint;
};

// Our own bank: a few questions per category, enough for a game of each.
constexpr Entry builtin[] = {
    {"general", "How many days are there in a leap year?", "366;three hundred sixty six", ""},
    {"general", "What colour do you get by mixing blue and yellow?", "green",
     "The colour of grass"},
    {"general", "How many sides does a hexagon have?", "6;six", ""},
    {"general", "Which animal is known as the king of the jungle?", "lion", "It has a mane"},
    {"general", "What is frozen water called?", "ice", ""},
    {"general", "How many hours are there in two days?", "48;forty eight", ""},
    {"science", "What gas do plants take in from the air to make food?", "carbon dioxide;co2", ""},
    {"science", "What is the chemical symbol for gold?", "au", "From the Latin aurum"},
    {"science", "Which planet is known as the Red Planet?", "mars", ""},
    {"science", "What is the hardest natural substance?", "diamond", "A girl's best friend"},
    {"science", "How many bones are in the adult human body?", "206", "Just over two hundred"},
    {"science", "What force keeps us on the ground?", "gravity", ""},
    {"history", "In which year did the first person walk on the Moon?", "1969", "The late sixties"},
    {"history", "Which ancient wonder stood in Giza?", "great pyramid;pyramid;pyramids", ""},
    {"history", "Which ship sank on its first voyage in 1912?", "titanic", ""},
    {"history", "Which wall fell in 1989?", "berlin wall;berlin", "It divided a city"},
    {"history", "Which empire built the Colosseum?", "roman;roman empire;rome", ""},
    {"history", "Who painted the Mona Lisa?", "leonardo da vinci;da vinci;leonardo", ""},
    {"geography", "What is the capital of Japan?", "tokyo", "Populated since 1457"},
    {"geography", "What is the largest ocean on Earth?", "pacific;pacific ocean", ""},
    {"geography", "Which is the longest river in Africa?", "nile;nile river", ""},
    {"geography", "On which continent is the Sahara?", "africa", ""},
    {"geography", "What is the capital of Australia?", "canberra", "Not Sydney"},
    {"geography", "Which country has the most people in South America?", "brazil", ""},
    {"entertainment", "Which fictional wizard attends Hogwarts?", "harry potter;harry", ""},
    {"entertainment", "What is the name of the toy cowboy in Toy Story?", "woody", ""},
    {"entertainment", "Which instrument has 88 keys?", "piano", ""},
    {"entertainment", "Which band sang Hey Jude?", "beatles;the beatles", "From Liverpool"},
    {"entertainment", "What is Mickey Mouse's girlfriend called?", "minnie;minnie mouse", ""},
    {"entertainment", "Which superhero is Bruce Wayne?", "batman", ""},
    {"sports", "How many players does a football (soccer) team have on the field?", "11;eleven",
     ""},
    {"sports", "In which sport do you hit a shuttlecock?", "badminton", ""},
    {"sports", "How many points is a basket from beyond the arc worth?", "3;three", ""},
    {"sports", "Which country hosts the Wimbledon tennis tournament?",
     "england;united kingdom;uk;britain", ""},
    {"sports", "How many rings are on the Olympic flag?", "5;five", ""},
    {"sports", "In boxing, what does KO stand for?", "knockout;knock out", ""},
    {"technology", "What does CPU stand for?", "central processing unit", ""},
    {"technology", "Which company makes the iPhone?", "apple", ""},
    {"technology", "What does www stand for?", "world wide web", ""},
    {"technology", "How many bits are in a byte?", "8;eight", ""},
    {"technology", "What is the main language of web page styles, after HTML?", "css", ""},
    {"technology", "What does USB stand for?", "universal serial bus", ""},
    {"philippines", "What is the capital of the Philippines?", "manila", ""},
    {"philippines", "What is the national hero of the Philippines?", "jose rizal;rizal", ""},
    {"philippines", "What is the national bird of the Philippines?",
     "philippine eagle;eagle;haribon", ""},
    {"philippines", "Which volcano in Albay is famous for its near-perfect cone?",
     "mayon;mayon volcano", ""},
    {"philippines", "What is the Filipino word for thank you?", "salamat", ""},
    {"philippines", "How many main island groups does the Philippines have?", "3;three",
     "Luzon is one"},
    {"math", "What is 12 times 12?", "144", ""},
    {"math", "What is the square root of 81?", "9;nine", ""},
    {"math", "What is 15% of 200?", "30;thirty", ""},
    {"math", "How many degrees are in a right angle?", "90;ninety", ""},
    {"math", "What is 7 plus 8 times 2?", "23;twenty three", "Multiply first"},
    {"math", "What is the next prime number after 7?", "11;eleven", ""},
    {"definition", "What word means a very large body of salt water?", "ocean;sea", ""},
    {"definition", "What word means to be afraid of nothing?", "fearless;brave", ""},
    {"definition", "What word names a person who writes books?", "author;writer", ""},
    {"definition", "What word means the opposite of ancient?", "modern;new", ""},
    {"definition", "What word names a baby cat?", "kitten", ""},
    {"definition", "What word means happening every year?", "annual;yearly", ""},
    {"scramble", "Unscramble this word: PLEAP", "apple", "A fruit"},
    {"scramble", "Unscramble this word: NOHEP", "phone", ""},
    {"scramble", "Unscramble this word: RWETA", "water", "You drink it"},
    {"scramble", "Unscramble this word: NAALBN", "banana", "A fruit"},
    {"scramble", "Unscramble this word: TERPUMOC", "computer", ""},
    {"scramble", "Unscramble this word: SUMCI", "music", ""},
    {"wordplay", "What has keys but can't open locks?", "piano;keyboard", ""},
    {"wordplay", "What gets wetter the more it dries?", "towel;a towel", ""},
    {"wordplay", "What has hands but cannot clap?", "clock;a clock", ""},
    {"wordplay", "What has a neck but no head?", "bottle;a bottle", ""},
    {"wordplay", "What can you catch but not throw?", "cold;a cold", ""},
    {"wordplay", "What goes up but never comes down?", "age;your age", ""},
};

// Empty pieces are dropped, so stray separators do no harm: "6; six;" gives "6" and "six". Text
// with nothing but separators and spaces gives an empty list, which parse_batch reports as "no
// answer".
std::vector<std::string> split_answers(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is <= because start may equal the size after a trailing ";" or for empty text;
    // substr still accepts that position and yields an empty piece.
    while (start <= text.size()) {
        const auto end = text.find(';', start);
        auto one =
            trim(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!one.empty()) out.push_back(std::move(one));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The rows of a CSV text; nothing when a quoted field is never closed.
std::optional<std::vector<std::vector<std::string>>> csv_rows(std::string_view text) {
    // One pass with one character of lookahead. For example, a,"b, ""c""" becomes the two fields a
    // and b, "c".
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    // any records that the current row has shown some content, even a lone comma or an empty
    // quoted field. A blank line leaves it false and so produces no row.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field is one literal quote. This test must come
            // before the closing-quote test, or the first of the pair would end the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only at the field's start; further in, as in 5" disk, it is
        // ordinary text.
        if (c == '"' && field.empty()) {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            any = true;
        } else if (c == '\n' || c == '\r') {
            // A CR LF pair is consumed as one line break; a lone CR or a lone LF ends a row too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            if (any || !field.empty()) {
                row.push_back(std::move(field));
                rows.push_back(std::move(row));
            }
            // row and field may just have been moved from, so they are cleared to a known empty
            // state before the next row uses them.
            row.clear();
            field.clear();
            any = false;
        } else {
            field += c;
            any = true;
        }
    }
    if (quoted) return std::nullopt;
    // The last row needs no line break after it; without this step a file lacking a final newline
    // would lose its last question.
    if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Tabs and line breaks count as control characters, so a line break inside a quoted question gets
// through csv_rows but is refused by parse_batch. The cast to unsigned keeps UTF-8 bytes of 0x80
// and above from comparing as negative numbers, below 0x20.
bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace

// A new value here also needs a label in trivia.cpp's labels(), or the raw value is shown, and
// rows in the bank, or a game of that category alone finds no questions.
const std::vector<std::string>& category_values() {
    static const std::vector<std::string> values = {
        "general",  "science",    "history",     "geography", "entertainment",
        "sports",   "technology", "philippines", "math",      "definition",
        "scramble", "wordplay",   "custom"};
    return values;
}

// The match is exact, so "Science" is not a category. It filters what a start request asks for;
// the category column of an uploaded file is not held to this list.
bool is_category(std::string_view value) {
    const auto& v = category_values();
    return std::find(v.begin(), v.end(), value) != v.end();
}

// Returns fresh copies, which the caller may shuffle and move from. A value with no rows gives an
// empty list, not an error.
std::vector<Question> bank(std::string_view category) {
    std::vector<Question> out;
    for (const auto& e : builtin)
        if (category == e.category)
            out.push_back({e.category, e.question, split_answers(e.answers), e.hint});
    return out;
}

// A separator is only remembered, and written as one space when the next kept character arrives,
// so neither end of the result carries a space. An apostrophe vanishes without splitting the word:
// "It's a Cold!" becomes "its a cold", and "rock-and-roll" becomes "rock and roll".
std::string normalise_answer(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : lower(text)) {
        const auto u = static_cast<unsigned char>(c);
        // Letters, digits and every byte of a non-ASCII character stay; the rest separates words.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || u >= 0x80) {
            if (space && !out.empty()) out += ' ';
            space = false;
            out += c;
        } else if (c != '\'') {
            space = true;
        }
    }
    // At most one article goes, and only when something follows it: "a towel" becomes "towel",
    // while "the" alone stays as it is.
    for (const std::string_view article : {"the ", "a ", "an "})
        if (out.size() > article.size() && out.compare(0, article.size(), article) == 0)
            return out.substr(article.size());
    return out;
}

// The whole message has to be the answer: for "green", "Green!" is right and "is it green" is not.
bool is_correct(const Question& q, std::string_view guess) {
    const auto said = normalise_answer(guess);
    // A guess of punctuation or emptiness alone normalises to nothing and is turned down before
    // any answer is looked at.
    if (said.empty()) return false;
    return std::any_of(q.answers.begin(), q.answers.end(),
                       [&](const std::string& a) { return normalise_answer(a) == said; });
}

// A written hint wins. Otherwise the first answer is masked word by word, with digits hidden like
// letters: "206" gives "2 _ _", and "da vinci" gives "d _  v _ _ _ _", the double space marking
// the gap between words.
std::string hint_of(const Question& q) {
    if (!q.hint.empty()) return q.hint;
    if (q.answers.empty()) return {};
    std::string out;
    bool first = true;
    for (const char c : q.answers.front()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += "  ";
            first = true;
        } else if ((u & 0xC0) == 0x80) {
            if (first) out += c;  // the rest of a first character's bytes
        } else if (first) {
            out += c;
            first = false;
        } else {
            out += " _";
        }
    }
    return out;
}

// Fails at two levels: error means that nothing was read from the file, while errors lists skipped
// rows beside the questions that passed. The checks on a row run in a fixed order and stop at the
// first failure, so each skipped row is named once.
BatchFile parse_batch(std::string_view text) {
    BatchFile out;
    if (text.size() > max_batch_bytes) {
        out.error = "The file is larger than 256 KB.";
        return out;
    }
    // The byte order mark some editors write is removed, or the first cell would not compare equal
    // to "question" and the header would be taken for a row.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // A NUL byte is valid UTF-8, so it needs its own test.
    if (text.find('\0') != std::string_view::npos || !utf8_code_points(text)) {
        out.error = "The file is not UTF-8 text.";
        return out;
    }
    auto rows = csv_rows(text);
    if (!rows) {
        out.error = "A quoted field is never closed.";
        return out;
    }
    // Counts the rows csv_rows returned, not lines of the file: blank lines are left out and a
    // quoted field with line breaks stays within one row. With a header, a blank line and then a
    // bad row, the message says "Row 2".
    std::size_t line = 0;
    for (auto& row : *rows) {
        ++line;
        if (line == 1 && !row.empty() && lower(trim(row[0])) == "question") continue;
        const auto skip = [&](const std::string& why) {
            out.errors.push_back("Row " + std::to_string(line) + ": " + why);
        };
        // The limit counts accepted questions, so skipped rows do not use it up. Once it is
        // reached, each further row gets this message.
        if (out.questions.size() >= max_batch_rows) {
            skip("more than 500 questions in one file");
            continue;
        }
        // A trailing comma starts another field, so a full row that ends in one has five columns
        // and is skipped.
        if (row.size() > 4) {
            skip("more than four columns");
            continue;
        }
        // Short rows are filled up with empty cells, which makes hint and category optional; a row
        // with only a question then fails as having no answer.
        row.resize(4);
        Question q;
        q.question = trim(row[0]);
        q.answers = split_answers(row[1]);
        q.hint = trim(row[2]);
        const auto category = trim(row[3]);
        q.category = category.empty() ? "custom" : category;
        if (q.question.empty()) {
            skip("the question is empty");
        } else if (utf8_length(q.question) > max_question_chars || has_control(q.question)) {
            skip("the question is longer than 300 characters or holds control characters");
        } else if (q.answers.empty()) {
            skip("no answer");
        } else if (q.answers.size() > max_answers) {
            skip("more than 10 answers");
        } else if (std::any_of(q.answers.begin(), q.answers.end(), [](const std::string& a) {
                       return utf8_length(a) > max_answer_chars || has_control(a) ||
                              normalise_answer(a).empty();
                   })) {
            skip("an answer is empty, longer than 100 characters or holds control characters");
        } else if (utf8_length(q.hint) > max_hint_chars || has_control(q.hint)) {
            skip("the hint is longer than 200 characters or holds control characters");
        } else if (utf8_length(category) > 40 || has_control(category)) {
            skip("the category is longer than 40 characters");
        } else {
            out.questions.push_back(std::move(q));
        }
    }
    // A file with only a header ends here. If rows were present but all were skipped, error stays
    // unset and the caller reads the reasons from errors.
    if (out.questions.empty() && out.errors.empty()) out.error = "The file holds no questions.";
    return out;
}

}  // namespace zc::trivia
