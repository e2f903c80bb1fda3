import type { AppContext } from "./context";
import { StartScreen } from "../screens/StartScreen";
import { TransportBar } from "../screens/TransportBar";
import { useTransportShortcuts } from "../screens/transportActions";

export function App({ context }: { context: AppContext }) {
  useTransportShortcuts(context, context.screen.value === "daw");

  if (context.screen.value === "start") return <StartScreen context={context} />;

  return (
    <div class="daw">
      <TransportBar context={context} />
      <main class="arrange" aria-label="Arrange view">
        <p class="placeholder">The arrange view comes with the next part of the web application.</p>
      </main>
    </div>
  );
}
