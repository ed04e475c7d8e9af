// The ordinary case of sentence-initial words.
#ifndef LEXORA_TOOLS_PHRASE_TABLE_TRUE_CASE_H_
#define LEXORA_TOOLS_PHRASE_TABLE_TRUE_CASE_H_

#include <string>
#include <vector>

namespace lexora::phrase_table {

// Lower-cases the first word of each sentence (the line's first, and each after an end
// mark, past opening marks) unless, away from the start of a sentence, the
// text writes it capitalised at least as often as in lower case ("Dios" stays, "Y" becomes
// "y"); "I" always stays. Only ASCII and Latin-1 capitals are lowered. lower_unattested: a capitalised word
// the text never writes away from the start of a sentence is lowered too ("Buenos").
void TrueCase(std::vector<std::vector<std::string>>* sentences, bool lower_unattested = false);

// The text with its first letter capitalised (ASCII and Latin-1 letters); the text itself
// when it starts otherwise.
std::string UpperFirst(const std::string& text);

}  // namespace lexora::phrase_table

#endif  // LEXORA_TOOLS_PHRASE_TABLE_TRUE_CASE_H_
