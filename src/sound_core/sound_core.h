#pragma once
// The audio module's public names: PCM16 level and WAV packing, the clarity filter, the
// speech-frame and speech-band tests, the utterance segmenter and the module's set-up.
#include "sound_core/audio_module.h"
#include "sound_core/clarity.h"
#include "sound_core/facilities.h"
#include "sound_core/pcm16.h"
#include "sound_core/segmenter.h"
#include "sound_core/speech_detect.h"
#include "sound_core/wav.h"
