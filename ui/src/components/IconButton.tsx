// A button that shows only an icon: its label is both its accessible name and its tooltip.
import { Button, type ButtonProps } from "./Button";
import { Tooltip } from "./Tooltip";

export function IconButton({ label, variant = "ghost", size = "icon-sm", ...rest }: Omit<ButtonProps, "aria-label"> & { label: string }) {
  return (
    <Tooltip label={label}>
      <Button variant={variant} size={size} aria-label={label} {...rest} />
    </Tooltip>
  );
}
