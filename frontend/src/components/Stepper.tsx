// The step indicator of the onboarding and the session wizard: numbered dots
// joined by lines; passed steps show a check mark, the current one is filled.
import { Fragment } from "react";
import { IconCheck } from "./Icons";

export interface StepperProps {
  /** The steps' labels, already in the language of the page. */
  labels: readonly string[];
  /** Index of the current step, from 0. */
  current: number;
}

export function Stepper({ labels, current }: StepperProps) {
  return (
    <div className="qv-stepper">
      {labels.map((label, i) => (
        <Fragment key={label}>
          {i > 0 && <span className="line" />}
          <span
            className={i === current ? "dot active" : i < current ? "dot done" : "dot"}
            aria-current={i === current ? "step" : undefined}
          >
            {i < current ? <IconCheck size={12} /> : i + 1}
          </span>
          <span className="label" style={{ color: i === current ? "var(--fg)" : "var(--fg-muted)" }}>
            {label}
          </span>
        </Fragment>
      ))}
    </div>
  );
}

export default Stepper;
