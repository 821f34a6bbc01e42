// Settings' about tab: product, edition, version and the website's pages,
// which open in the system browser.
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { getVersion, isDesktop, open as openExternal } from "../../framework";
import { SUPPORT_EMAIL, WEB_BASE } from "../../endpoints";
import { useI18n } from "../../i18n/i18n";
import { Row, useAlive } from "./shared";

function ExternalLink({ href, children }: { href: string; children: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    openExternal(href).catch(() => {});
  };
  return (
    <a href={href} onClick={onClick}>
      {children}
    </a>
  );
}

function websiteDomain(): string {
  try {
    return new URL(WEB_BASE).hostname;
  } catch {
    return WEB_BASE;
  }
}

export function AboutTab() {
  const { t } = useI18n();
  const alive = useAlive();
  const [version, setVersion] = useState("");

  useEffect(() => {
    if (!isDesktop()) return;
    getVersion()
      .then((v) => alive.current && setVersion(v))
      .catch(() => {});
  }, [alive]);

  return (
    <div className="qv-card">
      <h3>{t("About")}</h3>
      <Row label={t("Product")}>Quorvel Desktop</Row>
      <Row label={t("Edition")}>{t("Direct Download Edition")}</Row>
      <Row label={t("Version")}>
        <span className="tabular" data-testid="app-version">
          {version}
        </span>
      </Row>
      <Row label={t("Website")}>
        <ExternalLink href={WEB_BASE}>{websiteDomain()}</ExternalLink>
      </Row>
      <Row label={t("Support")}>
        <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
      </Row>
      <Row label={t("Privacy")}>
        <ExternalLink href={`${WEB_BASE}/privacy.html`}>{t("Privacy Policy")}</ExternalLink>
      </Row>
      <Row label={t("Terms")}>
        <ExternalLink href={`${WEB_BASE}/terms.html`}>{t("Terms of Service")}</ExternalLink>
      </Row>
    </div>
  );
}
