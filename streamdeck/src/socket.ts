// The SDK's WebSocket, ending the plugin when the Stream Deck app closes its socket: the
// SDK itself keeps running on its timers.
import WebSocket from "ws";

export default class EndingWebSocket extends WebSocket {
  constructor(...args: ConstructorParameters<typeof WebSocket>) {
    super(...args);
    this.on("close", () => process.exit(0));
    this.on("error", () => process.exit(1));
  }
}
