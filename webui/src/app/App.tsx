import type { AppContext } from "./context";
import { StartScreen } from "../screens/StartScreen";
import { TransportBar } from "../screens/TransportBar";
import { useTransportShortcuts } from "../screens/transportActions";
import { ArrangeView } from "../arrange/ArrangeView";

export function App({ context }: { context: AppContext }) {
  useTransportShortcuts(context, context.screen.value === "daw");

  if (context.screen.value === "start") return <StartScreen context={context} />;

  return (
    <div class="daw">
      <TransportBar context={context} />
      <main class="arrange">
        <ArrangeView context={context} />
      </main>
    </div>
  );
}
