#pragma once
// Cloud speech synthesis: one adapter per vendor (Azure AI Speech, OpenAI, Google Cloud) behind
// one operation, the voice tables, the voice choice per language and gender, and the factory.
#include "voice_vendor/azure_vendor.h"
#include "voice_vendor/google_vendor.h"
#include "voice_vendor/openai_vendor.h"
#include "voice_vendor/vendor.h"
#include "voice_vendor/vendor_factory.h"
#include "voice_vendor/voice_choice.h"
#include "voice_vendor/voice_tables.h"
