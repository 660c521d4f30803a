resource "aws_launch_template" "app" {
  name_prefix   = "${var.name}-"
  instance_type = var.instance_type
  tags          = var.tags
}

resource "aws_autoscaling_group" "app" {
  name                = "${var.name}-app"
  desired_capacity    = var.replicas
  min_size            = var.replicas
  max_size            = var.replicas * 2
  vpc_zone_identifier = var.subnet_ids

  launch_template {
    id      = aws_launch_template.app.id
    version = "$Latest"
  }
}
