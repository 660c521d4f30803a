variable "name" {
  description = "Prefix of every resource name"
  type        = string
  default     = "webshop"
}

variable "region" {
  type = string
}

variable "cidr" {
  type    = string
  default = "10.20.0.0/16"
}

variable "instance_type" {
  type    = string
  default = "t3.small"
}

variable "replicas" {
  type    = number
  default = 2
}
