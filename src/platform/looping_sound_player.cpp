/*
 * Hands the choice of player to the process's media backend.
 */
#include "platform/looping_sound_player.h"

#include "platform/media_module.h"

std::unique_ptr<LoopingSoundPlayer> LoopingSoundPlayer::create()
{
    return MediaModule::backend().createLoopingSoundPlayer();
}
