# Phrase costs from the phrase-table tool's scored pairs
# ("source<TAB>target<TAB>count<TAB>p(target|source)<TAB>p(source|target)", then its two
# lexical weights lex(target|source) and lex(source|target)): lines
# "source<TAB>target<TAB>cost", the cost -ln p(target|source) - ln p(source|target) with two
# unseen pairs added to each relative frequency's total, so that a pair seen once is not
# certain in either direction.
# With -v features=FILE, the lexical weights go to FILE as the package builder's pair
# features, "source<TAB>target<TAB>lexical_forward<TAB>-ln lex(target|source)" and
# lexical_backward likewise: it folds them into the cost at the weights its search chooses.
# A target whose first or last token is punctuation that the source lacks is left out: it
# took a neighbour's comma or full stop ("threads" => ". CPU").
#
#   LC_ALL=C awk -f scripts/phrase_costs.awk [-v features=FILE] SCORED > PHRASES.tsv
# (in the C locale every byte of a letter outside ASCII is a letter, never punctuation)
BEGIN { FS = "\t"; OFS = "\t" }
function punctuation(token) { return token ~ /^[[:punct:]]+$/ }
function lacks(source, token) { return index(" " source " ", " " token " ") == 0 }
{
  n = split($2, t, " ")
  if (n == 0) next
  if ((punctuation(t[1]) && lacks($1, t[1])) || (punctuation(t[n]) && lacks($1, t[n]))) next
  count = $3
  forward = count / (count / $4 + 2)
  backward = count / (count / $5 + 2)
  printf "%s\t%s\t%.3f\n", $1, $2, -log(forward) - log(backward)
  if (features != "" && NF >= 7) {
    printf "%s\t%s\tlexical_forward\t%.3f\n", $1, $2, 0 - log($6) > features
    printf "%s\t%s\tlexical_backward\t%.3f\n", $1, $2, 0 - log($7) > features
  }
}
