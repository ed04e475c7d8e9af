// The constant data by which the language-code converter parses, checks and canonicalises
// tags. None of it comes from ICU.
//
// Lists are items separated by any run of commas and blanks; a map item is a key and a
// value joined at its first ':' (the value may be empty). kExtendedLanguageSubtags holds
// groups separated by ';', each a primary language followed by the extended-language
// subtags it admits. The lists every start of the converter needs are constexpr: the
// converter sorts them and derives its table of valid subtags from them at compile time.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_

#include <cstdint>

namespace i18n_identifiers::languagecode_data {

inline constexpr char kPseudoLocales[] = "x-bork x-elmer x-hacker x-klingon x-piglatin x-pirate";
// Whole tags (as normalised) and the tag parsed in their place.
inline constexpr char kGrandfatheredTags[] =
    "art-lojban:jbo no-nyn:nn cel-gaulish:xtg sgn-be-fr:sfb en-gb-oed:en-gb sgn-be-nl:vgt "
    "i-ami:ami sgn-ch-de:sgg i-bnn:bnn zh-hakka:hak i-default:en zh-min:nan i-enochian:und "
    "zh-min-nan:nan i-hak:hak zh-xiang:hsn i-klingon:tlh zh-guoyu:cmn i-lux:lb xx-bork:x-bork "
    "i-navajo:nv xx-elmer:x-elmer i-mingo:see xx-hacker:x-hacker i-pwn:pwn xx-klingon:x-klingon "
    "i-tao:tao xx-piglatin:x-piglatin i-tay:tay xx-pirate:x-pirate i-tsu:tsu no-bok:nb ";
// Language subtag to its canonical replacement, which may carry a script or region.
inline constexpr char kLanguageAliases[] =
    "x-klingon:tlh aam:aas adp:dz agp:apf ais:ami ajp:apc ajt:aeb aju:jrb als:sq arb:ar asd:snz "
    "aue:ktz ayr:ay ayx:nun azj:az baz:nvo bcc:bal bcl:bik bgm:bcg bh:bho bhk:fbl bic:bir bjd:drl "
    "bjq:bzc bkb:ebk blg:iba btb:beb bxk:luy bxr:bua ccq:rki cjr:mom cka:cmr cld:syr cmk:xch "
    "cmn:zh cnr:sr-ME coy:pij cqu:quh cwd:cr daf:dnj dap:njz dgo:doi dhd:mwr dik:din diq:zza "
    "dit:dif djl:dze dkl:aqd drh:mn drr:kzk drw:fa-AF dud:uth duj:dwu dwl:dbt ekk:et elp:amq "
    "emk:man esk:ik fat:ak fuc:ff gav:dev gaz:om gbc:wny gbo:grb gfx:vaj ggn:gvr ggo:esg ggr:gtu "
    "gio:aou gli:kzk gno:gon gti:nyc gug:gn guv:duz gya:gba hdn:hai he:iw hea:hmn him:srx hrr:jal "
    "ibi:opa ike:iu ill:ilm ilw:gal in:id izi:eza jar:jgk jeg:oyb ji:yi jw:jv kdv:zkd kgc:tdf "
    "kgd:ncq kgh:kml kgm:plu khk:mn kmr:ku knc:kr kng:kg knn:kok koj:kwv kpp:jkm kpv:kv krm:bmf "
    "ktr:dtp kvs:gdj kwq:yam kxe:tvd kxl:kru kzh:dgl kzj:dtp kzt:dtp lak:ksp lbk:bnc leg:enl "
    "lii:raq llo:ngt lmm:rmx lvs:lv meg:cir mgx:jbk mhr:chm mnk:man mnt:wnn mo:ro mof:xnt mst:mry "
    "mup:raj mwd:dmw mwj:vaj myd:aog myt:mry nad:xny nb:no nbf:nru nbx:ekc ncp:kdz nln:azd "
    "nlr:nrk nns:nbr nnx:ngv nom:cbr noo:dtd npi:ne nts:pij nxu:bpp ojg:oj ory:or oun:vaj pat:kxr "
    "pbu:ps pcr:adx pes:fa plt:mg pmc:huw pmk:crr pmu:phr pnb:lah ppa:bfy ppr:lcq prp:gu pry:prt "
    "puz:pub quz:qu rmr:emx rmy:rom sap:aqt sca:hle scc:sr scr:hr sgl:isk sh:sr-Latn skk:oyb "
    "smd:kmb snb:iba spy:kln src:sc sul:sgd sum:ulw swh:sw szd:umi tdu:dtp tgg:bjp thc:tpo "
    "thw:ola thx:oyb tid:itd tie:ras tkk:twm tl:fil tlw:weo tmk:tdg tmp:tyj tne:kak tnf:fa-AF "
    "tpw:tpn tsf:taj ttq:tmh tw:ak umu:del unp:wro uok:ema uzn:uz wgw:wgb wit:nol wiw:nwo xba:cax "
    "xia:acn xkh:waw xpe:kpe xrq:dmw xsj:suj xsl:den xss:zko ybd:rki ydd:yi yen:ynq yiy:yrm "
    "yma:lrr ymt:mtm yos:zom yuu:yug zai:zap zir:scv zkb:kjh zsm:ms zyb:za ";
extern const char kRegisteredVariants[];
inline constexpr char kExtendedLanguageSubtags[] =
    "ar aao, abh, abv, acm, acq, acw, acx, acy, adf, aeb, aec, afb, ajp, apc, apd, arb, arq, ars, "
    "ary, arz, auz, avl, ayh, ayl, ayn, ayp, bbz, pga, shu, ssh; "
    "kok gom, knn; "
    "lv ltg, lvs; "
    "ms bjn, btj, bve, bvu, coa, dup, hji, jak, jax, kvb, kvr, kxd, lce, lcf, liw, max, meo, mfa, "
    "mfb, min, mqg, msi, mui, orn, ors, pel, pse, tmw, urk, vkk, vkt, xmm, zlm, zmi, zsm; "
    "sgn ads, aed, aen, afg, ajs, ase, asf, asp, asq, asw, bfi, bfk, bog, bqn, bqy, bvl, bzs, "
    "cds, csc, csd, cse, csf, csg, csl, csn, csq, csr, csx, doq, dse, dsl, dsz, ecs, ehs, esl, "
    "esn, eso, eth, fcs, fse, fsl, fss, gds, gse, gsg, gsm, gss, gus, hab, haf, hds, hks, hos, "
    "hps, hsh, hsl, icl, iks, ils, inl, ins, ise, isg, isr, jcs, jhs, jks, jls, jos, jsl, jus, "
    "kgi, kvk, lbs, lgs, lls, lsb, lsc, lsg, lsl, lsn, lso, lsp, lst, lsv, lsw, lsy, lws, mdl, "
    "mfs, mre, msd, msr, mzc, mzg, mzy, nbs, ncs, nsi, nsl, nsp, nsr, nzs, okl, pgz, pks, prl, "
    "prz, psc, psd, psg, psl, pso, psp, psr, pys, rib, rms, rnb, rsi, rsl, rsm, rsn, sdl, sfb, "
    "sfs, sgg, sgx, slf, sls, sqk, sqs, sqx, ssp, ssr, svk, swl, syy, szs, tse, tsm, tsq, tss, "
    "tsy, tza, ugn, ugy, ukl, uks, vgt, vsi, vsl, vsv, wbs, xki, xml, xms, yds, ygs, yhs, ysl, "
    "ysm, zib, zsl; "
    "sw swc, swh; "
    "uz uzn, uzs; "
    "zh cdo, cjy, cmn, cnp, cpx, csp, czh, czo, gan, hak, hsn, lzh, mnp, nan, wuu, yue; ";
inline constexpr char kValidTwoLetterLanguageSubtags[] =
    "aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy "
    "da de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu "
    "hy hz ia id ie ig ii ik in io is it iu iw ja ji jv jw ka kg ki kj kk kl km kn ko kr ks ku kv "
    "kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mo mr ms mt my na nb nd ne ng nl nn no nr "
    "nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg sh si sk sl sm sn so sq "
    "sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi "
    "yo za zh zu ";
// Generated: the three-letter codes of ISO 639-3 and 639-5. The converter adds the
// private-use range qaa..qtz, the special codes, the alias keys and the extended-language
// subtags.
extern const char kIsoThreeLetterLanguageSubtags[];
// Generated: the same codes as the converter's table holds them (its bits 0 to 18239, 64 a
// word), so that its construction need not read the codes' 8,025 words of text.
inline constexpr int kLanguageSubtagBitWords = 285;
extern const uint64_t kIsoThreeLetterLanguageSubtagBits[kLanguageSubtagBitWords];
// Generated: lower-case time-zone names to BCP-47 time-zone codes.
extern const char kTimeZoneAliases[];

// One keyword of the "@" syntax: its Unicode-extension key, the values accepted as
// written and the value aliases (old value:stored value), which are looked up first.
struct Bcp47Keyword {
  const char* keyword;
  const char* key;
  const char* values;
  const char* aliases;
};
inline constexpr int kNumBcp47Keywords = 21;
// Sorted by keyword.
extern const Bcp47Keyword kBcp47KeywordMap[kNumBcp47Keywords];
extern const char kBcp47KeyKrTypes[];
extern const char kBcp47Currencies[];
extern const char kBcp47NumberingSystems[];

// Frequent inputs, well-formed or not, answered by the converter without parsing.
extern const char kCommonLanguageCodes[];

}  // namespace i18n_identifiers::languagecode_data

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_
