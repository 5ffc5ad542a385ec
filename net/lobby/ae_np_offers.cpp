// The launcher's memory-card slots: the card offer this player brings to a
// room and the guest memory-card option (the seat-1 player's card as slot 2
// for everyone), for an online room and for a LAN room.
#include <string>

#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"

PsxLobbyMemcardOffer g_lnch_memcard_offer{};

// The launcher keeps its own copy of the offer: the lobby client's goes
// with a new connection and is given back here unchanged, unannounced.
int ae_np_memcard_offer_set(void*, int has_card, int share) {
  const PsxLobbyMemcardOffer& stored = g_lnch_memcard_offer;
  PsxLobbyMemcardOffer offer{};
  offer.present = 1;
  offer.has_card = has_card ? 1 : 0;
  offer.share = share >= 0 ? (share ? 1 : 0) : stored.share;
  if (stored.present && stored.has_card == offer.has_card && stored.share == offer.share) {
    psx_lobby_set_memcard_offer(&offer);
    return 0;
  }
  g_lnch_memcard_offer = offer;
  psx_lobby_set_memcard_offer(&offer);
  if (g_lnch_hosting_lan) {
    ae_np_lan_sync_local_slot_memcard();
    AeLanLobbyState state;
    if (ae_np_read_lan_state(&state)) ae_np_lan_send_update_to_peers(state);
  } else if (g_lnch_joined_lan) {
    ae_np_lan_sync_local_slot_memcard();
    ae_np_lan_send_memcard_offer_to_host();
  } else if (psx_lobby_in_lobby()) {
    psx_lobby_set_ready(1);
  }
  return 0;
}

int ae_np_guest_memcard_get(void*) {
  if (g_lnch_joined_lan) return g_lnch_lan_guest_memcard_allow ? 1 : 0;
  if (g_lnch_hosting_lan) return g_lnch_guest_memcard ? 1 : 0;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  if (caps && caps->valid) return caps->guest_memcard ? 1 : 0;
  return g_lnch_guest_memcard ? 1 : 0;
}

int ae_np_guest_memcard_set(void*, int allow) {
  if (g_lnch_joined_lan) return -1;
  if (!g_lnch_hosting_lan && psx_lobby_in_lobby() && !psx_lobby_is_host()) return -1;
  g_lnch_guest_memcard = allow ? 1 : 0;
  if (g_lnch_hosting_lan) {
    AeLanLobbyState state;
    if (ae_np_read_lan_state(&state)) ae_np_lan_send_update_to_peers(state);
    return 0;
  }
  ae_np_push_match_caps(nullptr);
  return 0;
}
