// The parts of the error-tracking client that crash reporting uses; loaded on
// demand, only when a crash-report destination is configured.
export { addBreadcrumb, captureException, captureMessage, init, setTags } from "@sentry/react";
