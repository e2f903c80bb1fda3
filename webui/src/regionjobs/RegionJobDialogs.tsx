import { useEffect } from "preact/hooks";
import type { ArrangeState } from "../arrange/arrangeState";
import { DetailsDialog } from "./DetailsDialog";
import type { RegionJobFlows } from "./regionJobFlows";
import { StretchDialog } from "./StretchDialog";
import { WarpDialog } from "./WarpDialog";
import "./regionJobs.css";

/** The dialog a region action opened, if any; also forgets the tempo and key of regions
    that now play another clip. */
export function RegionJobDialogs({ state, flows }: { state: ArrangeState; flows: RegionJobFlows }) {
  const byId = state.regionsById.value;
  useEffect(() => {
    flows.jobs.followRegions((id) => {
      const region = byId.get(id);
      return region ? region.clipId ?? "" : flows.jobs.analyses.peek().get(id)?.clipId;
    });
  }, [byId, flows]);

  const dialog = flows.dialog.value;
  if (!dialog) return null;
  const regions = dialog.regionIds.flatMap((id) => byId.get(id) ?? []);
  const close = () => (flows.dialog.value = null);
  if (regions.length === 0) return null;

  const transport = state.context.store.transport.value;
  const sessionBpm = transport?.tempoBpm ?? 120;
  const beatsPerBar = transport?.timeSignature?.numerator ?? 4;
  const first = regions[0];

  switch (dialog.kind) {
    case "stretch":
      return (
        <StretchDialog
          region={first}
          regionName={flows.trackName(first)}
          sessionBpm={sessionBpm}
          beatsPerBar={beatsPerBar}
          regionBpm={flows.jobs.analyses.value.get(first.id)?.bpm}
          onClose={close}
          onStretch={(factor, pitch, quality) => {
            close();
            void flows.stretch(first, factor, pitch, quality);
          }}
        />
      );
    case "warp":
      return <WarpDialog region={first} flows={flows} sessionBpm={sessionBpm} onClose={close} />;
    case "details":
      return <DetailsDialog state={state} regions={regions} flows={flows} onClose={close} />;
  }
}
