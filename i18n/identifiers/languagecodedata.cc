/*
 * Supplies the longer text tables by which tags are checked and rewritten: variants, the values of
 * the old keyword syntax, and the frequent inputs. Each list is one string joined from adjacent
 * literals, so the separator at the end of a source line is part of the data. The keyword table
 * refers to the other lists by pointer. The header must be included here, because its extern
 * declarations give these const arrays external linkage.
 */
#include "i18n/identifiers/languagecodedata.h"

namespace i18n_identifiers::languagecode_data {

// A variant of the right shape still fails unless it is listed: "en-1234" gives "und". Without the
// blank that ends the first line, 1959acad and 1994 would merge into one unknown name.
const char kRegisteredVariants[] =
    "polytoni posix revised saaho pseudo psaccent psbidi pscrack 1606nict 1694acad 1901 1959acad "
    "1994 1996 abl1943 akuapem alalc97 aluku ao1990 aranes arevela arevmda arkaika asante auvern "
    "baku1926 balanka barla basiceng bauddha bciav bcizbl biscayan biske blasl bohoric boont "
    "bornholm cisaup colb1945 cornu creiss dajnko ekavsk emodeng fonipa fonkirsh fonnapa fonupa "
    "fonxsamp gallo gascon grclass grital grmistr hepburn heploc hognorsk hsistemo ijekavsk "
    "itihasa ivanchov jauer jyutping kkcor kociewie kscor laukika lemosin lengadoc lipaw ltg1929 "
    "ltg2007 luna1918 metelko monoton ndyuka nedis newfound nicard njiva nulik osojs oxendict "
    "pahawh2 pahawh3 pahawh4 pamaka peano petr1708 pinyin polyton provenc puter rigik rozaj rumgr "
    "scotland scouse simple solba sotav spanglis surmiran sursilv sutsilv synnejyl tarask "
    "tongyong tunumiit uccor ucrcor ulster unifon vaidika valencia vallader vecdruka vivaraup "
    "wadegile xsistemo ";

// The value list of colreorder, though not the whole rule: "latn-digit-others" is accepted too,
// with digit from this list and latn a script code.
const char kBcp47KeyKrTypes[] = "currency digit punct space symbol";

// Lower-case, like the other value lists; "en@currency=eur" is stored as written. Withdrawn
// currencies such as dem and frf are included, so tags naming them still convert.
const char kBcp47Currencies[] =
    "adp aed afa afn alk all amd ang aoa aok aon aor ara arl arm arp ars ats aud awg azm azn bad "
    "bam ban bbd bdt bec bef bel bgl bgm bgn bgo bhd bif bmd bnd bob bol bop bov brb brc bre brl "
    "brn brr brz bsd btn buk bwp byb byn byr bzd cad cdf che chf chw cle clf clp cnh cnx cny cop "
    "cou crc csd csk cuc cup cve cyp czk ddm dem djf dkk dop dzd ecs ecv eek egp ern esa esb esp "
    "etb eur fim fjd fkp frf gbp gek gel ghc ghs gip gmd gnf gns gqe grd gtq gwe gwp gyd hkd hnl "
    "hrd hrk htg huf idr iep ilp ilr ils inr iqd irr isj isk itl jmd jod jpy kes kgs khr kmf kpw "
    "krh kro krw kwd kyd kzt lak lbp lkr lrd lsl ltl ltt luc luf lul lvl lvr lyd mad maf mcf mdc "
    "mdl mga mgf mkd mkn mlf mmk mnt mop mro mru mtl mtp mur mvp mvr mwk mxn mxp mxv myr mze mzm "
    "mzn nad ngn nic nio nlg nok npr nzd omr pab pei pen pes pgk php pkr pln plz pte pyg qar rhd "
    "rol ron rsd rub rur rwf sar sbd scr sdd sdg sdp sek sgd shp sit skk sle sll sos srd srg ssp "
    "std stn sur svc syp szl thb tjr tjs tmm tmt tnd top tpe trl try ttd twd tzs uah uak ugs ugx "
    "usd usn uss uyi uyp uyu uyw uzs veb ved vef ves vnd vnn vuv wst xaf xag xau xba xbb xbc xbd "
    "xcd xcg xdr xeu xfo xfu xof xpd xpf xpt xre xsu xts xua xxx ydd yer yud yum yun yur zal zar "
    "zmk zmw zrn zrz zwd zwl zwr ";

const char kBcp47NumberingSystems[] =
    "adlm ahom arab arabext armn armnlow bali beng bhks brah cakm cham cyrl deva diak ethi "
    "finance fullwide geor gong gonm grek greklow gujr guru hanidays hanidec hans hansfin hant "
    "hantfin hebr hmng hmnp java jpan jpanfin jpanyear kali kawi khmr knda lana lanatham laoo "
    "latn lepc limb mathbold mathdbl mathmono mathsanb mathsans mlym modi mong mroo mtei mymr "
    "mymrshan mymrtlng nagm native newa nkoo olck orya osma rohg roman romanlow saur segment shrd "
    "sind sinh sora sund takr talu taml tamldec telu thai tibt tirh tnsa vaii wara wcho ";

// Aliases decide before values: islamic-civil stands in both lists of calendar and is stored as
// islamicc. Many aliases exist because a Unicode extension subtag holds at most eight characters,
// so traditional becomes traditio. An alias with nothing after its colon stores an empty value,
// and the key is then written alone. variabletop has two empty lists because its values are
// hexadecimal code points, not names. The row count must equal kNumBcp47Keywords: an extra row
// does not compile, and a missing one leaves null pointers at the end.
const Bcp47Keyword kBcp47KeywordMap[kNumBcp47Keywords] = {
    {"calendar", "ca",
     "buddhist chinese coptic dangi ethiopic hebrew indian islamic islamic-civil "
     "islamic-rgsa islamic-tbla islamic-umalqura iso8601 japanese persian roc",
     "ethiopic-amete-alem:ethioaa gregorian:gregory islamic-civil:islamicc"},
    {"cf", "cf", "account standard", ""},
    {"colalternate", "ka", "shifted", "non-ignorable:noignore"},
    {"colbackwards", "kb", "", "no:false yes:"},
    {"colcasefirst", "kf", "lower upper", "no:false"},
    {"colcaselevel", "kc", "", "no:false yes:"},
    {"colhiraganaquaternary", "kh", "", "no:false yes:"},
    {"collation", "co",
     "big5han compat direct ducet emoji eor phonetic pinyin reformed search searchjl "
     "standard stroke unihan zhuyin",
     "dictionary:dict gb2312han:gb2312 phonebook:phonebk traditional:trad"},
    {"colnormalization", "kk", "", "no:false yes:"},
    {"colnumeric", "kn", "", "no:false yes:"},
    {"colreorder", "kr", kBcp47KeyKrTypes, ""},
    {"colstrength", "ks",
     "",
     "identical:identic primary:level1 quarternary:level4 quaternary:level4 "
     "secondary:level2 tertiary:level3"},
    {"currency", "cu", kBcp47Currencies, ""},
    {"fw", "fw", "fri mon sat sun thu tue wed", ""},
    {"hours", "hc", "h11 h12 h23 h24", ""},
    {"kv", "kv", "currency punct space symbol", ""},
    {"measure", "ms", "metric ussystem", "imperial:uksystem"},
    {"mu", "mu", "celsius fahrenhe kelvin", ""},
    {"numbers", "nu", kBcp47NumberingSystems, "traditional:traditio"},
    {"timezone", "tz",
     "aqams aukns caffs camtr canpg capnt cathu cayzf cnckg cnhrb cnkhg gaza mxstis "
     "uaozh uauzh umjon usnavajo",
     kTimeZoneAliases},
    {"variabletop", "vt", "", ""},
};

const char kCommonLanguageCodes[] =
    "en,en-US,en-us,en_US,en_us,EN,En,eN,en-GB,en-gb,en_GB,en-AU,en-CA,en-IN,en-UK,"
    "de,de-DE,de_DE,de-AT,de-CH,DE,fr,fr-FR,fr_FR,fr-CA,fr-BE,fr-CH,FR,es,es-ES,es_ES,"
    "es-419,es-MX,es-US,es-AR,ES,it,it-IT,it_IT,IT,pt,pt-BR,pt_BR,pt-PT,pt_PT,PT,nl,nl-NL,"
    "nl-BE,sv,sv-SE,da,da-DK,no,nb,nb-NO,nn,fi,fi-FI,is,pl,pl-PL,cs,cs-CZ,sk,sl,hr,sr,"
    "sr-Latn,sr-Cyrl,sr-Latn-RS,bs,mk,bg,ro,ro-RO,hu,el,el-GR,tr,tr-TR,ru,ru-RU,ru_RU,RU,"
    "uk,uk-UA,be,lt,lv,et,ka,hy,az,kk,uz,ky,tg,mn,ar,ar-EG,ar-SA,ar_AE,he,iw,iw-IL,he-IL,"
    "fa,ur,hi,hi-IN,bn,pa,gu,mr,ne,si,ta,te,kn,ml,th,th-TH,lo,km,my,vi,vi-VN,id,in,id-ID,"
    "ms,ms-MY,tl,fil,jv,jw,su,ja,ja-JP,ja_JP,JA,ko,ko-KR,ko_KR,KO,zh,zh-CN,zh_CN,zh-cn,"
    "zh-TW,zh_TW,zh-tw,zh-HK,zh_HK,zh-Hans,zh-Hant,zh-Hans-CN,zh-Hant-TW,zh-Hant-HK,"
    "yue,af,sq,am,eu,ca,gl,cy,ga,gd,eo,la,lb,mt,sw,zu,xh,yo,ig,ha,so,ht,mi,haw,ceb,hmn,"
    "mg,ny,sn,st,ps,sd,ku,co,fy,und,root,*,*/*,q=0.5,null,undefined,English,";

}  // namespace i18n_identifiers::languagecode_data
