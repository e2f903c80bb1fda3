import { Choice, NoteValue, Switch } from "./Choices";
import { Knob } from "./Knob";
import type { ParameterDescriptor } from "./parameterValues";

/** The control a parameter's kind calls for: a switch, a choice, a note value or a knob. */
export function ParameterControl(props: { parameter: ParameterDescriptor; value: number; label: string; onChange: (value: number) => void }) {
  switch (props.parameter.kind) {
    case "switch":
      return <Switch {...props} />;
    case "choice":
      return <Choice {...props} />;
    case "noteValue":
      return <NoteValue {...props} />;
    default:
      return <Knob {...props} />;
  }
}
