#pragma once
// The fixed notice texts behind the consent records' digests. The server ties a consent to the
// exact bytes, so these stay byte for byte as they are (UTF-8, NFC, ASCII apostrophes).
#include <string_view>

namespace qv::main_shell {

// clang-format off
// The advanced-features acknowledgement; the terms version follows it directly.
inline constexpr std::string_view kAdvancedFeaturesNotice =
    "Gelişmiş özellikler (Otomatik Sohbete Yazma, Otomatik Bas-Konuş, Ekrandan Sohbet Okuma ve Yüksek Ses Efektleri) isteğe bağlı ek araçlardır. Bu araçların oyun ve platform kurallarına uygun kullanımı senin tercihine ve sorumluluğuna bağlıdır. Sürüm: ";

// The unfiltered translation mode's consent, without a version.
inline constexpr std::string_view kUnfilteredModeNotice =
    "Filtresiz çeviri modu. Bu mod varsayılan olarak kapalıdır ve yalnızca 18 yaşını doldurmuş Kullanıcı tarafından bilinçli olarak açılabilir. Mod açıkken küfür ve argo ifadeler sansürlenmeden çevrilir. Yazılım bir çeviri aracıdır; elde edilen metin veya sesin oyun içinde ya da başka bir yerde kullanılıp kullanılmayacağı Kullanıcı'nın kararıdır. Bu çıktıların üçüncü kişilere iletilmesinden doğan kişilik hakları, mevzuat ve oyun/platform kuralları kaynaklı sorumluluk, kanunen devredilemeyen haller saklı kalmak üzere Kullanıcı'ya aittir. Nefret söylemi ve tehdit içeren ifadeler bu modda da engellenebilir. Kullanıcı modu dilediği zaman kapatabilir.";
// clang-format on

}  // namespace qv::main_shell
