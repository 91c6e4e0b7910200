#pragma once

// The pure rules of the trivia game: the question bank, answer matching, hints and the question
// files controllers upload.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc::trivia {

struct Question {
    std::string category;  // a category value; a batch's questions play under "custom"
    std::string question;
    std::vector<std::string> answers;
    std::string hint;  // empty: the hint is made from the first answer
};

// The category values in the order the setup view lists them ("custom": the controller's own).
const std::vector<std::string>& category_values();
bool is_category(std::string_view value);
// The built-in questions of one category (none for "custom").
std::vector<Question> bank(std::string_view category);

// Lower case, accents of Latin letters kept, punctuation dropped, spaces collapsed, and a
// leading "the", "a" or "an" left out, so that "The Beatles!" matches "beatles".
std::string normalise_answer(std::string_view text);
bool is_correct(const Question& q, std::string_view guess);
// The question's hint, or the first answer with every letter after each word's first hidden.
std::string hint_of(const Question& q);

inline constexpr std::size_t max_question_chars = 300;
inline constexpr std::size_t max_answer_chars = 100;
inline constexpr std::size_t max_answers = 10;
inline constexpr std::size_t max_hint_chars = 200;
inline constexpr std::size_t max_batch_rows = 500;
inline constexpr std::size_t max_batch_bytes = 256 * 1024;
inline constexpr std::size_t max_batch_name_chars = 80;

struct BatchFile {
    std::vector<Question> questions;
    std::vector<std::string> errors;   // one line per skipped row
    std::optional<std::string> error;  // the whole file refused
};
// A question file: CSV with the columns question, answers, hint, category (a header row naming
// them is skipped); answers separated by ";". Quoted fields may hold commas, quotes ("") and
// line breaks. Rows that break a rule are skipped and named; a file that is not text is refused.
BatchFile parse_batch(std::string_view text);

}  // namespace zc::trivia
