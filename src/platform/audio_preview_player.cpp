/*
 * Creates preview players through a replaceable factory, falling back to the media module's
 * backend while that factory is empty, as it is initially.
 */
#include "platform/audio_preview_player.h"

#include "platform/media_module.h"

namespace {
AudioPreviewPlayer::Factory &factory()
{
    static AudioPreviewPlayer::Factory f;
    return f;
}
} // namespace

std::unique_ptr<AudioPreviewPlayer> AudioPreviewPlayer::create()
{
    if (factory()) {
        return factory()();
    }
    return MediaModule::backend().createAudioPreviewPlayer();
}

void AudioPreviewPlayer::setFactoryForTests(Factory f) { factory() = std::move(f); }
