// The specifications of the rule steps that the universal preprocessor makes, each a
// registered class, "/", a short name unique in the list, and options.
#ifndef LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_SPECS_H_
#define LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_SPECS_H_

namespace nlp::universal_preprocessor {

// ","-separated.
inline constexpr char kUniversalPreprocComponents[] =
    "UniversalPreprocContractions/contractions,"
    "UniversalPreprocContractions/contractions_light:skip_contraction_list=true,"
    "UniversalPreprocAmpersand/ampersand,"
    "UniversalPreprocSymbolSeparator/symboldquot:set=doublequotes,"
    "UniversalPreprocSymbolSeparator/symbolbrack:set=brackets,"
    "UniversalPreprocSymbolSeparator/symbolsep:set=separators,"
    "UniversalPreprocSymbolSeparator/symbolmisc:set=misc,"
    "UniversalPreprocSymbolSeparator/symbolcons:set=constrained,"
    "UniversalPreprocEmoticons/emoticons,"
    "UniversalPreprocFinalPunct/finalpunct,"
    "UniversalPreprocIdentity/identity,"
    "UniversalPreprocLongText/long,"
    "UniversalPreprocPunctSequence/punctseq,"
    "UniversalPreprocPlaceholder/placeholder,"
    "UniversalPreprocLeftOpenings/left,"
    "UniversalPreprocRightClosings/right,"
    "UniversalPreprocNumbers/num,"
    "UniversalPreprocDates/dates,"
    "UniversalPreprocUnits/units,"
    "UniversalPreprocTags/tags,"
    "UniversalPreprocUPP1HyphenSplitter/upp1_hyphen_splitter";

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UNIVERSAL_PREPROC_COMPONENT_SPECS_H_
