#pragma once
// The product's settings module: language tables and normalisation, game profiles and preset
// chat regions, the profanity filter and the vendors' HTTP POST helper.
#include "game_tables/game_profiles.h"
#include "game_tables/http_post.h"
#include "game_tables/languages.h"
#include "game_tables/profanity.h"
