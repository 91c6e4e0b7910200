// The music window: a pop-out per room with the "Room" tab (the room's shared music, steered
// through the room window over the host's event bus) and the "DJ" tab (a private booth).
import { S } from '../state.js';

export const isMusicWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'music');

export function renderMusicPopout() {
  S.popoutRendered = true;
}
